// The installer's archive component: unpacks every entry of a ZIP file on
// disk into a target folder and reports its progress as a whole percentage.
#pragma once

#include "base/text.h"
#include "platform/file_system.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace onesetup {

// Progress event 1 and what the component knows of the window it sits on.
// An empty function reads as "yes" for the two questions and as "no answer"
// for the handler.
struct ProgressEvent {
    // Whether the component can still be found on its window.
    std::function<bool()> componentPresent;
    // Whether that window still exists (IsWindow).
    std::function<bool()> windowExists;
    // The window's handler for event 1, given `percent`; an answer of 0 asks
    // the extraction to stop.
    std::function<std::optional<int32_t>(int32_t percent)> handler;
};

// current / total first, then * 100, truncated; 0 when total is 0.
int32_t progressPercent(uint32_t current, uint32_t total);

// Whether the ZIP file begins with a local file header whose bytes 24..27,
// read as a signed little-endian value, are at least 1.
bool checkArchiveStart(FileSystem& fs, const Text& zipPath);

class ArchiveExtractor {
public:
    ArchiveExtractor(FileSystem& fs, ProgressEvent event) : fs_(fs), event_(std::move(event)) {}

    // 1 when the entry list was walked to its end or the handler asked to
    // stop; 0 when the work failed part way; -1 for an empty argument or a
    // ZIP path where nothing exists. Every event is raised inside the call.
    int32_t extractToFolder(const Text& zipPath, const Text& targetFolder);

private:
    FileSystem& fs_;
    ProgressEvent event_;
};

} // namespace onesetup
