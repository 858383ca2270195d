// The central directory of a ZIP file, read for the builder's checks: what
// the installer's reader accepts is narrower than what ZIP allows.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace onesetup::tools {

struct ZipLayoutEntry {
    std::string name;          // bytes as stored (GBK for our archives)
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t localHeaderOffset = 0;
    uint32_t externalAttributes = 0;
    bool isDirectory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

struct ZipLayout {
    std::vector<ZipLayoutEntry> entries;
    bool zip64 = false;
    std::string error;  // set when the bytes are no ZIP file the tool can read
};

ZipLayout readZipLayout(const ByteString& zip);

struct ArchiveProblem {
    bool fatal;
    std::string message;
};

// Everything about `zip` that the installer would trip over, as messages
// that name the entry and the fix. `topFolder` is the software name (GBK).
std::vector<ArchiveProblem> checkArchiveForInstaller(const ByteString& zip, const ZipLayout& layout,
                                                     const std::string& topFolder);

} // namespace onesetup::tools
