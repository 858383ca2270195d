/*
 * Reads a ZIP's central directory into a list of entries and checks that list against what the
 * installer can take. readZipLayout finds the end record from the back of the file and walks the
 * headers it points to; checkArchiveForInstaller then needs the same bytes together with that
 * result, and reports each finding as fatal or as a warning. Names stay in GBK while they are
 * compared and become UTF-8 only for messages. The name helpers step by whole characters, because
 * the second byte of a GBK character can equal a backslash or a letter.
 */
#include "zip_layout.h"

#include "archive/entry_fields.h"
#include "archive/installable_name.h"
#include "base/bytes.h"
#include "base/gbk.h"
#include "base/path_limit.h"

#include "gbk.h"

#include <algorithm>
#include <map>
#include <set>

namespace onesetup::tools {

namespace {

// Longest typical install folder the entries will be written below:
// "C:\Program Files (x86)\" plus a margin for a user's deeper choice.
constexpr std::size_t kTypicalFolderBytes = 60;
// The shortest folder anything can be installed in: a drive's root, "C:\".
constexpr std::size_t kShortestFolderBytes = 3;

// Signatures as readLe32 returns them: 0x04034b50 stands in the file as the bytes 50 4B 03 04,
// "PK" and two more.
constexpr uint32_t kLocalHeader = 0x04034b50, kCentralHeader = 0x02014b50, kEndRecord = 0x06054b50,
                   kZip64Locator = 0x07064b50;

} // namespace

// Decided by the attribute alone, not by a separator at the end of the name;
// checkArchiveForInstaller reports a file entry whose name ends in one.
bool ZipLayoutEntry::isDirectory() const { return (attributesFromExternal(externalAttributes) & kAttributeDirectory) != 0; }

// Replaces byte for byte, so lengths and offsets stay those of the stored name. In the pair 95 5C
// the second byte is part of a character and is kept.
std::string withSlashes(const std::string& gbkName) {
    std::string out;
    for (std::size_t i = 0; i < gbkName.size();) {
        std::size_t n = gbkCharacterLength(gbkName, i);
        if (n == 1 && gbkName[i] == '\\') out += '/';
        else out.append(gbkName, i, n);
        i += n;
    }
    return out;
}

// The key under which two names count as the same: "App\Bin\" and "app/bin" both give "app/bin".
// Only ASCII letters are folded; two-byte characters are copied as they are.
std::string comparableName(const std::string& gbkName) {
    std::string out;
    for (std::size_t i = 0; i < gbkName.size();) {
        std::size_t n = gbkCharacterLength(gbkName, i);
        if (n == 2) out.append(gbkName, i, 2);
        else if (gbkName[i] == '\\' || gbkName[i] == '/') out += '/';
        else if (gbkName[i] >= 'A' && gbkName[i] <= 'Z') out += static_cast<char>(gbkName[i] - 'A' + 'a');
        else out += gbkName[i];
        i += n;
    }
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// Where the bytes do not convert, the raw name is returned, so a message still has something to
// show.
std::string shownName(const std::string& gbkName) {
    std::string utf8;
    return gbkToUtf8(gbkName, &utf8) ? utf8 : gbkName;
}

std::string nameRefusal(const std::string& gbkName) { return nameRefusal(gbkName, checkInstallableName(Text(gbkName))); }

// Empty when the name is acceptable. A name that leaves the target is handled first, because its
// message speaks of the whole name and not of one part.
std::string nameRefusal(const std::string& gbkName, const NameVerdict& verdict) {
    const std::string shown = shownName(gbkName);
    if (verdict.problem == NameProblem::leavesTarget)
        return "archive: " + shown + ": " + describeNameProblem(verdict.problem) +
               (gbkName.find(':') != std::string::npos ? " (Windows reads a colon as a drive or a file's stream)"
                                                       : " (an absolute path or a \"..\" part)");
    if (!verdict.ok())
        return "archive: " + shown + ": the part \"" + shownName(verdict.part.str()) + "\" " +
               describeNameProblem(verdict.problem);
    return {};
}

ZipLayout readZipLayout(const ByteString& zip) {
    ZipLayout l;
    const unsigned char* p = zip.data();
    const int64_t n = zip.size();
    int64_t eocd = -1;
    // The end record is 22 bytes plus a comment of up to 65535, so only that stretch is searched,
    // last position first. With 100000 bytes, i runs from 99978 down to 34443; below 22 bytes the
    // loop never starts.
    for (int64_t i = n - 22; i >= 0 && i >= n - 22 - 65535; --i)
        if (readLe32(p + i) == kEndRecord) { eocd = i; break; }
    if (eocd < 0) { l.error = "not a ZIP file (no end of central directory)"; return l; }
    uint16_t count = readLe16(p + eocd + 10);
    uint32_t cdSize = readLe32(p + eocd + 12), cdOffset = readLe32(p + eocd + 16);
    // A Zip64 file's plain record holds markers, not the directory's place:
    // reading on would only end in a confusing "damaged".
    if ((eocd >= 20 && readLe32(p + eocd - 20) == kZip64Locator) || count == 0xFFFF || cdSize == 0xFFFFFFFF ||
        cdOffset == 0xFFFFFFFF) {
        // The error stays empty here and no entries are read, so callers have to look at zip64 as
        // well as at the error.
        l.zip64 = true;
        return l;
    }
    // Added in 64 bits, since two 32-bit values could wrap around and pass the test.
    if (int64_t(cdOffset) + cdSize > eocd) { l.error = "the central directory lies outside the file"; return l; }
    int64_t at = cdOffset;
    for (uint32_t i = 0; i < count; ++i) {
        // The fixed 46 bytes must lie before the end record before any field is read; the same
        // test follows with the three variable lengths before the name is copied.
        if (at + 46 > eocd || readLe32(p + at) != kCentralHeader) { l.error = "damaged central directory"; return l; }
        ZipLayoutEntry e;
        e.centralOffset = static_cast<uint32_t>(at);
        e.flags = readLe16(p + at + 8);
        e.method = readLe16(p + at + 10);
        e.compressedSize = readLe32(p + at + 20);
        e.size = readLe32(p + at + 24);
        uint16_t nameLen = readLe16(p + at + 28), extraLen = readLe16(p + at + 30), commentLen = readLe16(p + at + 32);
        e.externalAttributes = readLe32(p + at + 38);
        e.localHeaderOffset = readLe32(p + at + 42);
        if (at + 46 + nameLen + extraLen + commentLen > eocd) { l.error = "damaged central directory"; return l; }
        e.name.assign(reinterpret_cast<const char*>(p + at + 46), nameLen);
        // All ones means the real value is in a Zip64 extra field. The walk goes on, as the
        // header's own lengths still lead to the next one.
        if (e.compressedSize == 0xFFFFFFFF || e.size == 0xFFFFFFFF || e.localHeaderOffset == 0xFFFFFFFF) l.zip64 = true;
        l.entries.push_back(std::move(e));
        at += 46 + nameLen + extraLen + commentLen;
    }
    return l;
}

// Returns early only when the layout gives nothing to check; after that, problems are collected so
// that one run shows them together. An empty result means no objection.
std::vector<ArchiveProblem> checkArchiveForInstaller(const ByteString& zip, const ZipLayout& layout,
                                                     const std::string& topFolder) {
    std::vector<ArchiveProblem> out;
    auto fatal = [&](const std::string& m) { out.push_back({true, m}); };
    auto warn = [&](const std::string& m) { out.push_back({false, m}); };
    if (layout.zip64) {
        fatal("archive: is a Zip64 file, which the installer cannot read; a ZIP without Zip64 stays under 4 GiB "
              "and holds at most " + std::to_string(kMaxArchiveEntries) + " entries");
        return out;
    }
    if (!layout.error.empty()) { fatal("archive: " + layout.error); return out; }
    if (layout.entries.empty()) { fatal("archive: holds no entries"); return out; }
    if (layout.entries.size() > kMaxArchiveEntries)
        fatal("archive: has " + std::to_string(layout.entries.size()) + " entries; a ZIP without Zip64 holds at most " +
              std::to_string(kMaxArchiveEntries));
    // First in the central directory's order; its local header must also be the first thing in the
    // file.
    const ZipLayoutEntry& first = layout.entries.front();
    if (first.localHeaderOffset != 0 || zip.size() < 4 || readLe32(zip.data()) != kLocalHeader)
        fatal("archive: " + std::to_string(first.localHeaderOffset) +
              " bytes of other data lie before the first entry (a self-extractor's stub?); the installer reads "
              "only ZIP files that start with their first entry");
    if (first.name.empty()) fatal("archive: the first entry has no name");

    // Comparable names of the folders listed so far, and of missing ones already reported.
    std::set<std::string> folders;
    std::map<std::string, std::string> seen;  // comparable name -> the name as stored
    std::vector<std::string> refusedFolders;  // with a "/" at the end
    bool outsideTop = false;
    for (const ZipLayoutEntry& e : layout.entries) {
        const std::string name = withSlashes(e.name), shown = shownName(e.name);
        if (e.method != 0 && e.method != 8)
            fatal("archive: " + shown + " uses compression method " + std::to_string(e.method) +
                  "; only stored (0) and deflated (8) can be installed");
        if (e.flags & 1) fatal("archive: " + shown + " is encrypted");
        // Below a folder already refused, its name would be refused again
        // for every entry it holds.
        const bool belowRefused = std::any_of(refusedFolders.begin(), refusedFolders.end(), [&](const std::string& f) {
            return name.compare(0, f.size(), f) == 0;
        });
        const std::string refusal = belowRefused ? std::string() : nameRefusal(e.name);
        if (!refusal.empty()) fatal(refusal);
        // The closing "/" makes a refused "bad" cover "bad/x" but not "badge.txt". The name must
        // not be empty, since back() needs a character.
        if (!refusal.empty() && e.isDirectory() && !name.empty())
            refusedFolders.push_back(name.back() == '/' ? name : name + "/");
        // Reaching the limit exactly already counts as too long. Lengths are the stored GBK bytes,
        // not characters.
        if (e.name.size() + kShortestFolderBytes >= static_cast<std::size_t>(kPathLimit))
            fatal("archive: the name " + shown + " has " + std::to_string(e.name.size()) +
                  " bytes; even below C:\\ it reaches Windows' " + std::to_string(kPathLimit) + "-byte path limit");
        else if (e.name.size() + kTypicalFolderBytes >= static_cast<std::size_t>(kPathLimit))
            warn("archive: " + shown + " is " + std::to_string(e.name.size()) +
                 " bytes long; below a typical install folder it reaches Windows' " + std::to_string(kPathLimit) +
                 "-byte path limit");
        const std::string key = comparableName(e.name);
        // emplace keeps the earlier name, so a third spelling is reported against the first. A
        // file "a" and a folder "a/" collide too, as the key has no slash at its end.
        auto [earlier, isNew] = seen.emplace(key, e.name);
        if (!isNew)
            fatal("archive: " + shown + " and " + shownName(earlier->second) +
                  " are one name to Windows, which ignores letter case; one would overwrite the other");
        // Every folder an entry lies in must have come as an entry before it.
        for (std::size_t i = 0; i < name.size(); i += gbkCharacterLength(name, i)) {
            // A slash at the very end closes the entry's own name and marks no parent.
            // "App/bin/x.dll" has "App" and "App/bin" looked up, "App/bin/" only "App".
            if (name[i] != '/' || i + 1 == name.size()) continue;
            std::string folder = comparableName(name.substr(0, i));
            if (!folders.count(folder)) {
                fatal("archive: " + shown + " comes before its folder " + shownName(name.substr(0, i + 1)) +
                      "; folders must be listed before what they hold");
                folders.insert(folder);  // one message per folder
            }
        }
        // Added after the parent check, and from here on entries below this folder pass it.
        if (e.isDirectory()) folders.insert(key);
        if (!e.isDirectory() && !name.empty() && name.back() == '/')
            fatal("archive: " + shown + " ends in a separator but lacks the directory attribute; the installer "
                  "would make it a file");
        if (!topFolder.empty()) {
            // Takes the slash along, so that for "App" the entry "Apple/x" yields "Appl" and
            // counts as outside, while "APP/x" counts as inside. A bare "App" is too short and
            // counts as outside.
            const std::string head = name.substr(0, topFolder.size() + 1);
            if (head.size() != topFolder.size() + 1 || head.back() != '/' ||
                comparableName(head) != comparableName(topFolder))
                outsideTop = true;
        }
    }
    if (outsideTop)
        warn("archive: not every entry lies under the top-level folder " + shownName(topFolder) +
             "/; the installer looks for the program and an earlier installation there");
    return out;
}

} // namespace onesetup::tools
