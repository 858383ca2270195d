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
    std::vector<AppEntry> entries;      // the top-level folder first
};

// `topFolder` is the UTF-8 name of the folder everything is listed under.
// Files that are the same file as one in `leaveOut` (the installer being
// written, say) are skipped with a warning.
AppTree listAppFolder(const std::string& folder, const std::string& topFolder,
                      const std::vector<std::string>& leaveOut = {});

// What the archive's two time fields hold for a file modified at `seconds`
// since 1970 (UTC): each is clamped into its range. `clamped` says whether
// the installer will restore another time than the file's.
struct ArchiveTimes {
    uint32_t dosTime = 0, mtime = 0;
    bool dosClamped = false, utClamped = false;
};
ArchiveTimes archiveTimesOf(int64_t seconds);

} // namespace onesetup::tools
