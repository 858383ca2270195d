#include "zip_layout.h"

#include "base/bytes.h"
#include "base/path_limit.h"

#include "gbk.h"

#include <set>

namespace onesetup::tools {

namespace {

// Longest typical install folder the entries will be written below:
// "C:\Program Files (x86)\" plus a margin for a user's deeper choice.
constexpr std::size_t kTypicalFolderBytes = 60;
constexpr std::size_t kMaxPath = kPathLimit;

std::string shown(const std::string& gbkName) {
    std::string utf8;
    return gbkToUtf8(gbkName, &utf8) ? utf8 : gbkName;
}

} // namespace

ZipLayout readZipLayout(const ByteString& zip) {
    ZipLayout l;
    const unsigned char* p = zip.data();
    const int64_t n = zip.size();
    int64_t eocd = -1;
    for (int64_t i = n - 22; i >= 0 && i >= n - 22 - 65535; --i)
        if (readLe32(p + i) == 0x06054b50) { eocd = i; break; }
    if (eocd < 0) { l.error = "not a ZIP file (no end of central directory)"; return l; }
    if (eocd >= 20 && readLe32(p + eocd - 20) == 0x07064b50) l.zip64 = true;
    uint16_t count = readLe16(p + eocd + 10);
    uint32_t cdSize = readLe32(p + eocd + 12), cdOffset = readLe32(p + eocd + 16);
    if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) l.zip64 = true;
    if (int64_t(cdOffset) + cdSize > eocd) { l.error = "the central directory lies outside the file"; return l; }
    int64_t at = cdOffset;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > eocd || readLe32(p + at) != 0x02014b50) { l.error = "damaged central directory"; return l; }
        ZipLayoutEntry e;
        e.flags = readLe16(p + at + 8);
        e.method = readLe16(p + at + 10);
        e.compressedSize = readLe32(p + at + 20);
        e.size = readLe32(p + at + 24);
        uint16_t nameLen = readLe16(p + at + 28), extraLen = readLe16(p + at + 30), commentLen = readLe16(p + at + 32);
        e.externalAttributes = readLe32(p + at + 38);
        e.localHeaderOffset = readLe32(p + at + 42);
        if (at + 46 + nameLen + extraLen + commentLen > eocd) { l.error = "damaged central directory"; return l; }
        e.name.assign(reinterpret_cast<const char*>(p + at + 46), nameLen);
        if (e.compressedSize == 0xFFFFFFFF || e.size == 0xFFFFFFFF || e.localHeaderOffset == 0xFFFFFFFF) l.zip64 = true;
        l.entries.push_back(std::move(e));
        at += 46 + nameLen + extraLen + commentLen;
    }
    return l;
}

std::vector<ArchiveProblem> checkArchiveForInstaller(const ByteString& zip, const ZipLayout& layout,
                                                     const std::string& topFolder) {
    std::vector<ArchiveProblem> out;
    auto fatal = [&](const std::string& m) { out.push_back({true, m}); };
    auto warn = [&](const std::string& m) { out.push_back({false, m}); };
    if (!layout.error.empty()) { fatal("archive: " + layout.error); return out; }
    if (layout.zip64) fatal("archive: uses Zip64, which the installer cannot read; keep it under 4 GiB and 65,535 entries");
    if (layout.entries.empty()) { fatal("archive: holds no entries"); return out; }
    if (layout.entries.size() >= 65536) fatal("archive: has 65,536 entries or more; the installer reads fewer");
    const ZipLayoutEntry& first = layout.entries.front();
    if (first.localHeaderOffset != 0 || zip.size() < 4 || readLe32(zip.data()) != 0x04034b50)
        fatal("archive: the first entry must start at offset 0 (no data before it, no self-extractor stub)");
    if (first.name.empty()) fatal("archive: the first entry has no name");

    std::set<std::string> folders;
    bool outsideTop = false;
    for (const ZipLayoutEntry& e : layout.entries) {
        std::string name = e.name;
        for (char& c : name)
            if (c == '\\') c = '/';
        if (e.method != 0 && e.method != 8)
            fatal("archive: " + shown(e.name) + " uses compression method " + std::to_string(e.method) +
                  "; only stored (0) and deflated (8) can be installed");
        if (e.flags & 1) fatal("archive: " + shown(e.name) + " is encrypted");
        if (e.name.size() >= kMaxPath)
            fatal("archive: the name " + shown(e.name) + " has " + std::to_string(e.name.size()) +
                  " bytes; names must stay under " + std::to_string(kPathLimit));
        else if (e.name.size() + kTypicalFolderBytes >= kMaxPath)
            warn("archive: " + shown(e.name) + " is " + std::to_string(e.name.size()) +
                 " bytes long; below a typical install folder it reaches Windows' " + std::to_string(kPathLimit) +
                 "-byte path limit");
        // Every folder an entry lies in must have come as an entry before it.
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            std::string folder = name.substr(0, slash + 1);
            if (folder == name) break;
            if (!folders.count(folder)) {
                fatal("archive: " + shown(e.name) + " comes before its folder " + shown(folder) +
                      "; folders must be listed before what they hold");
                folders.insert(folder);  // one message per folder
            }
        }
        if (e.isDirectory()) folders.insert(name);
        if (!topFolder.empty() && name.compare(0, topFolder.size() + 1, topFolder + "/") != 0) outsideTop = true;
    }
    if (outsideTop)
        warn("archive: not every entry lies under the top-level folder " + shown(topFolder) +
             "/; the installer looks for the program and an earlier installation there");
    return out;
}

} // namespace onesetup::tools
