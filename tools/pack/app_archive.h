// Zips an application folder the way the installer reads best: everything
// under one top-level folder, each folder listed before what it holds, GBK
// names, no Zip64. Files are compressed in parallel and written in order.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace onesetup::tools {

struct ArchiveProgress {
    int64_t files = 0, totalFiles = 0;
    int64_t bytes = 0, totalBytes = 0;
    std::string current;  // UTF-8 path below the application folder
};

struct ArchiveBuildOptions {
    std::string folder;       // the application folder on disk
    std::string topFolder;    // UTF-8 name of the top-level folder in the archive
    std::vector<std::string> leaveOut;  // files never packed (the installer being written)
    int level = 6;            // libdeflate's scale, 1..12
    int threads = 0;          // 0: all cores
    // For the solid stream: every folder first (parents before children),
    // then the files grouped by the folder below the top-level one, their
    // extension and their size, so that alike files stand close together
    // in the compressor's window.
    bool groupByKind = false;
    std::function<void(const ArchiveProgress&)> onProgress;  // may be empty
};

struct ArchiveBuildResult {
    std::string error;                  // empty on success
    std::vector<std::string> warnings;
    std::vector<std::string> refused;   // entries left out that the installer's name rule refuses
    ByteString archive;                 // the ZIP file's bytes
    std::vector<std::string> entries;   // GBK names, in archive order
    int64_t files = 0, bytes = 0;
};

ArchiveBuildResult buildAppArchive(const ArchiveBuildOptions& options);

} // namespace onesetup::tools
