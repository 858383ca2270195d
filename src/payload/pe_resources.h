// Resources of a PE file as they lie in its bytes: where a resource's data
// is, so that the tools can read it and rewrite it in place. The stubs carry
// a manifest with a fixed slot for the execution level and a version block
// with room to spare, so that no resource ever has to grow.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <string>

namespace onesetup {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kRtManifest = 24;

struct ResourceSpan {
    int64_t offset = -1;  // file offset of the data; -1 when there is none
    int64_t size = 0;
};

// The first resource of `type` (any name, any language), by file offset.
ResourceSpan findResource(const ByteString& file, uint32_t type);

// The manifest's requested execution level, written at a fixed length so
// that any of the three values fits where the stub has one.
enum class ExecutionLevel { highestAvailable, requireAdministrator, asInvoker };

// The manifest line the stubs carry, exactly once, with the default level.
extern const char kExecutionLevelSlot[];
const char* executionLevelName(ExecutionLevel level);
// The slot holding `level`, blank-padded to the slot's length.
std::string executionLevelSlot(ExecutionLevel level);

struct LevelRead {
    bool found = false;
    ExecutionLevel level = ExecutionLevel::highestAvailable;
    int64_t offset = -1;  // file offset of the slot
    std::string error;    // set when the manifest holds no single slot
};
// The level written in the manifest resource of `file`.
LevelRead readExecutionLevel(const ByteString& file);

// `image` with its slot set to `level`; an error when the manifest holds no
// slot. The PE checksum is left to whoever writes the image's headers last.
std::string setExecutionLevel(std::string& image, ExecutionLevel level);

// The manifest's room for the window's DPI awareness. The stubs carry it as
// a comment, so that a manifest without the high-DPI option means exactly
// what it meant before the room was there; with the option, the tools write
// the windowsSettings element over it, blank-padded to the same length:
// per-monitor awareness (v2, else v1) where Windows reads dpiAwareness,
// and the older dpiAware form ("true/pm": per-monitor on Windows 8.1,
// system awareness before it) where it does not.
extern const char kDpiAwarenessOff[];  // the comment, exactly as the stubs carry it
extern const char kDpiAwarenessOn[];   // the element, before its padding
// The slot for the option off or on, each the length of the comment.
std::string dpiAwarenessSlot(bool highDpi);

struct DpiAwarenessRead {
    bool found = false;
    bool highDpi = false;
    int64_t offset = -1;  // file offset of the slot
    std::string error;    // set when the manifest holds no single slot
};
DpiAwarenessRead readDpiAwareness(const ByteString& file);
// `image` with its slot set for the option; an error when it holds no slot.
std::string setDpiAwareness(std::string& image, bool highDpi);

} // namespace onesetup
