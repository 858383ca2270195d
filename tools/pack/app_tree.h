// The application folder as the archive lists it: everything under one
// top-level folder, each folder before what it holds, names in GBK.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace onesetup::tools {

struct AppEntry {
    std::filesystem::path source;  // empty for folders
    std::string name;              // GBK, "/" separated, folders end in "/"
    std::string shownName;         // UTF-8
    uint32_t dosTime = 0;
    uint32_t mtime = 0;            // the UT block's signed seconds, as stored
    uint32_t attributes = 0;       // Windows attribute bits
    int64_t size = 0;
    bool folder() const { return source.empty(); }
};

struct AppTree {
    std::string error;                  // empty on success
    std::vector<std::string> warnings;  // one line each, naming the entry
    std::vector<std::string> refused;   // entries the installer's name rule refuses, left out; one line each
    std::vector<AppEntry> entries;      // the top-level folder first
};

// What a file that changed between listing and packing is told by: its
// size when listed against what there is now (`bytesNow` one more than
// listed: it grew), or the read's own error when it is gone.
std::string changedWhilePacking(const AppEntry& e, int64_t bytesNow);
std::string unreadWhilePacking(const AppEntry& e, const std::string& readError);

// SOURCE_DATE_EPOCH, the latest time a reproducible build may write.
// Following the reproducible-builds convention, a value that is not a plain
// non-negative number of seconds is an error, never quietly ignored, and so
// is one past what the installer's formats hold (the PE time stamp's 32
// unsigned bits). Unset or empty: no epoch.
struct SourceDateEpoch {
    int64_t seconds = -1;  // -1: none (or an error)
    std::string error;     // names the variable
};
SourceDateEpoch readSourceDateEpoch(const char* value);
// The variable as this process has it.
SourceDateEpoch sourceDateEpochSetting();
// Its seconds, -1 when unset or in error.
int64_t sourceDateEpoch();

// `topFolder` is the UTF-8 name of the folder everything is listed under.
// Files that are the same file as one in `leaveOut` (the installer being
// written, say) are skipped with a warning.
AppTree listAppFolder(const std::string& folder, const std::string& topFolder,
                      const std::vector<std::string>& leaveOut = {});

} // namespace onesetup::tools
