// The installer's archive component: unpacks every entry of a ZIP file on
// disk into a target folder and reports its progress as a whole percentage.
#pragma once

#include "base/text.h"
#include "platform/file_system.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
    // Asked before each entry and before each piece of a file's data:
    // whether the program is ending and the run must stop. A file in hand
    // is then given up and deleted, so that a large one never holds up the
    // end and nothing half written is left. Unlike a stop the handler asks
    // for, the run then ends without a report and with `failed`, for it did
    // not get to the end of the list. Asked from the extraction's thread.
    std::function<bool()> cancelled;
};

// What one extraction ends with. The numbers are kept as they are because
// the status log prints them.
enum class ExtractionResult : int32_t {
    refused = -1,   // an empty argument, or nothing at the ZIP path
    failed = 0,     // the work failed part way
    succeeded = 1,  // the entry list was walked to its end, or the handler asked to stop
};
inline int32_t resultCode(ExtractionResult r) { return static_cast<int32_t>(r); }

// current / total first, then * 100, truncated; 0 when total is 0.
int32_t progressPercent(uint32_t current, uint32_t total);

// Whether the ZIP file begins with a local file header whose bytes 24..27,
// read as a signed little-endian value, are at least 1.
bool checkArchiveStart(FileSystem& fs, const Text& zipPath);

// Why a run did not succeed, for tools that tell a person; the installer
// itself only prints the result code.
struct ExtractionFailure {
    Text entry;       // the entry at fault, empty when the archive or a folder is
    std::string why;  // one line
};

// What the archive file holds: a ZIP, or the solid stream of
// archive/solid_archive.h, read in one pass as it is decoded.
enum class ArchiveKind { zip, solid };

class ArchiveExtractor {
public:
    ArchiveExtractor(FileSystem& fs, ProgressEvent event, ArchiveKind kind = ArchiveKind::zip)
        : fs_(fs), event_(std::move(event)), kind_(kind) {}

    // Every event is raised inside the call. When `failure` is given and the
    // run does not succeed, it says why.
    ExtractionResult extractToFolder(const Text& zipPath, const Text& targetFolder,
                                     ExtractionFailure* failure = nullptr);

private:
    FileSystem& fs_;
    ProgressEvent event_;
    ArchiveKind kind_;
};

} // namespace onesetup
