// The central directory of a ZIP file, read for the builder's checks: what
// the installer's reader accepts is narrower than what ZIP allows.
#pragma once

#include "archive/installable_name.h"
#include "base/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace onesetup::tools {

// The entry count field holds 16 bits, and 0xFFFF already says "look in the
// Zip64 record", which the installer cannot read.
constexpr std::size_t kMaxArchiveEntries = 65534;
// The largest file such a ZIP stores: its sizes are 32 bits, and all ones
// means "see the Zip64 record".
constexpr int64_t kLargestStoredFile = 0xFFFFFFFE;

struct ZipLayoutEntry {
    std::string name;          // bytes as stored (GBK for our archives)
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t localHeaderOffset = 0;
    uint32_t externalAttributes = 0;
    uint32_t centralOffset = 0;  // where its central directory record starts
    // As the installer decides it: by the directory attribute, whatever the name.
    bool isDirectory() const;
};

struct ZipLayout {
    std::vector<ZipLayoutEntry> entries;
    bool zip64 = false;
    std::string error;  // set when the bytes are no ZIP file the tool can read
};

ZipLayout readZipLayout(const ByteString& zip);

// A GBK entry name as Windows compares names: "/" for every separator that
// is a character of its own (not the trail byte of a two-byte character),
// ASCII letters in lower case, no separator at the end.
std::string comparableName(const std::string& gbkName);

// The same name with "/" for every separator character, the rest as it is.
std::string withSlashes(const std::string& gbkName);

// The UTF-8 form of a GBK name for messages; the bytes as they are when
// they are no GBK.
std::string shownName(const std::string& gbkName);

// The line that refuses entry `gbkName` by the installer's name rule, or
// empty when the rule lets it through; with `verdict`, by that verdict on
// one of its parts.
std::string nameRefusal(const std::string& gbkName);
std::string nameRefusal(const std::string& gbkName, const NameVerdict& verdict);

struct ArchiveProblem {
    bool fatal;
    std::string message;
};

// Everything about `zip` that the installer would trip over, as messages
// that name the entry and the fix. `topFolder` is the software name (GBK).
std::vector<ArchiveProblem> checkArchiveForInstaller(const ByteString& zip, const ZipLayout& layout,
                                                     const std::string& topFolder);

} // namespace onesetup::tools
