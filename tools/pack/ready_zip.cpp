#include "ready_zip.h"

#include "zip_layout.h"

#include "gbk.h"

#include "archive/entry_fields.h"
#include "base/bytes.h"
#include "base/gbk.h"
#include "platform/file_system.h"

#include <set>

namespace onesetup::tools {

namespace {

// General purpose flag bits of a ZIP entry: bit 11 says the name is UTF-8, bit 3 that the CRC and
// sizes follow the data.
constexpr uint16_t kUtf8Name = 0x0800;
constexpr uint16_t kDataDescriptor = 0x0008;

// The size must be zero too, so an entry that carries data is never turned into a folder.
bool isFolderWithoutAttribute(const ZipLayoutEntry& e) {
    return !e.isDirectory() && !e.name.empty() && e.name.back() == '/' && e.size == 0;
}

void putLe16(std::string& s, std::size_t at, uint16_t v);
void putLe32(std::string& s, std::size_t at, uint32_t v);

// The folders `name` lies in, outermost first, each ending in "/"; a "/"
// that is half of a GBK character separates nothing.
std::vector<std::string> foldersOf(const std::string& name) {
    std::vector<std::string> out;
    // For "a/b/c.txt" this gives "a/" and "a/b/"; for "a/b/" it gives only "a/", since a closing
    // slash marks the entry itself and not a parent.
    for (std::size_t i = 0; i < name.size(); i += gbkCharacterLength(name, i))
        if (name[i] == '/' && i + 1 < name.size()) out.push_back(name.substr(0, i + 1));
    return out;
}

// A stored, empty folder entry, dated `dosTime`, for a folder the ZIP only
// implies: the installer creates folders from their entries alone.
void addFolderEntry(const std::string& name, uint32_t dosTime, std::string& out, std::string& central) {
    // The zero fill supplies the rest of the fixed header: method 0 (stored), no flags, CRC and
    // sizes of zero, no extra field.
    std::string header(30, '\0');
    putLe32(header, 0, 0x04034b50);
    putLe16(header, 4, 20);
    putLe32(header, 10, dosTime);
    putLe16(header, 26, static_cast<uint16_t>(name.size()));
    std::string record(46, '\0');
    putLe32(record, 0, 0x02014b50);
    putLe16(record, 4, 20);
    putLe16(record, 6, 20);
    putLe32(record, 12, dosTime);
    putLe16(record, 28, static_cast<uint16_t>(name.size()));
    putLe32(record, 38, kAttributeDirectory);
    // Must be read before the local header is appended, while the size of `out` is still the
    // offset where that header will start.
    putLe32(record, 42, static_cast<uint32_t>(out.size()));
    out += header + name;
    central += record + name;
}

void putLe16(std::string& s, std::size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
void putLe32(std::string& s, std::size_t at, uint32_t v) {
    // Lowest byte first: 0x04034b50 is written as 50 4b 03 04.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

ReadyZip mendReadyZip(const ByteString& zip, const std::string& topFolder) {
    ReadyZip r;
    r.archive = zip;
    ZipLayout layout = readZipLayout(zip);
    if (layout.zip64 || !layout.error.empty() || layout.entries.empty() || layout.entries.front().localHeaderOffset != 0)
        return r;

    // Names in UTF-8 without the flag, as zip on Linux writes them: a name
    // that is UTF-8 and no GBK is one, and so is one that begins with the
    // software's Chinese name spelt in UTF-8; then so are the archive's
    // other UTF-8 names (one tool wrote them all), unless some name is
    // neither.
    auto nonAscii = [](const std::string& n) {
        for (unsigned char c : n) if (c >= 0x80) return true;
        return false;
    };
    const std::string utf8Top = nonAscii(topFolder) ? topFolder + "/" : std::string();
    auto isGbk = [](const std::string& n) {
        std::string ignored;
        return gbkToUtf8(n, &ignored);
    };
    bool unflaggedUtf8 = false, unflaggedNeither = false;
    for (const ZipLayoutEntry& e : layout.entries) {
        if ((e.flags & kUtf8Name) || !nonAscii(e.name)) continue;
        if (isUtf8(e.name) && (!isGbk(e.name) || (!utf8Top.empty() && e.name.rfind(utf8Top, 0) == 0)))
            unflaggedUtf8 = true;
        if (!isUtf8(e.name)) unflaggedNeither = true;
    }
    auto readAsUtf8 = [&](const ZipLayoutEntry& e) {
        if (e.flags & kUtf8Name) return true;
        if (!nonAscii(e.name) || !isUtf8(e.name)) return false;
        return unflaggedUtf8 && !unflaggedNeither;
    };

    // The names the entries will have, and whether anything changes.
    std::vector<std::string> names;
    int renamed = 0, marked = 0, unflaggedRenamed = 0;
    for (const ZipLayoutEntry& e : layout.entries) {
        std::string name = e.name;
        if (readAsUtf8(e)) {
            if (!isUtf8(e.name)) {
                r.errors.push_back("archive: " + withBadBytesShown(e.name) +
                                   ": is flagged as UTF-8 but is not valid UTF-8; rename it");
            } else if (!utf8ToGbk(e.name, &name)) {
                r.errors.push_back("archive: " + e.name + ": the character " + firstNonGbkCharacter(e.name) +
                                   " cannot be written in GBK; rename it");
            } else if (name != e.name) {
                ++renamed;
                if (!(e.flags & kUtf8Name)) ++unflaggedRenamed;
            }
        }
        if (isFolderWithoutAttribute(e)) ++marked;
        names.push_back(name);
    }
    bool anyUtf8Flag = false;
    for (const ZipLayoutEntry& e : layout.entries) anyUtf8Flag |= (e.flags & kUtf8Name) != 0;
    // Folders no entry stands for (many tools write only the files); a
    // folder entry that comes too late is left for the archive check.
    std::set<std::string> folders;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (layout.entries[i].isDirectory() || isFolderWithoutAttribute(layout.entries[i]))
            folders.insert(comparableName(names[i]));
    std::set<std::string> implied;
    for (const std::string& name : names)
        for (const std::string& folder : foldersOf(name))
            if (!folders.count(comparableName(folder))) implied.insert(comparableName(folder));
    if (!r.errors.empty() || (!anyUtf8Flag && renamed == 0 && marked == 0 && implied.empty())) return r;

    const unsigned char* p = zip.data();
    const int64_t n = zip.size();
    std::string out, central;
    out.reserve(static_cast<std::size_t>(n));
    std::size_t added = 0;
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const ZipLayoutEntry& e = layout.entries[i];
        const int64_t local = e.localHeaderOffset;
        if (local + 30 > n || readLe32(p + local) != 0x04034b50) {
            r.errors.push_back("archive: " + shownName(names[i]) + ": its local header is missing or damaged");
            continue;
        }
        for (const std::string& folder : foldersOf(names[i])) {
            if (!implied.erase(comparableName(folder))) continue;
            addFolderEntry(folder, readLe32(p + local + 10), out, central);
            ++added;
        }
        const int64_t data = local + 30 + readLe16(p + local + 26) + readLe16(p + local + 28);
        if (data + e.compressedSize > n) {
            r.errors.push_back("archive: " + shownName(names[i]) + ": its data runs past the end of the file");
            continue;
        }
        const unsigned char* c = p + e.centralOffset;
        const uint16_t flags = e.flags & ~kUtf8Name & ~kDataDescriptor;
        // The sizes and CRC go into the local header, so no data descriptor follows.
        std::string header(reinterpret_cast<const char*>(p + local), 30);
        putLe16(header, 6, flags);
        putLe32(header, 14, readLe32(c + 16));
        putLe32(header, 18, e.compressedSize);
        putLe32(header, 22, e.size);
        putLe16(header, 26, static_cast<uint16_t>(names[i].size()));
        const uint32_t newOffset = static_cast<uint32_t>(out.size());
        out += header + names[i];
        out.append(reinterpret_cast<const char*>(p + local + 30 + readLe16(p + local + 26)), readLe16(p + local + 28));
        out.append(reinterpret_cast<const char*>(p + data), e.compressedSize);

        const uint16_t extraLen = readLe16(c + 30), commentLen = readLe16(c + 32);
        std::string record(reinterpret_cast<const char*>(c), 46);
        putLe16(record, 8, flags);
        putLe16(record, 28, static_cast<uint16_t>(names[i].size()));
        if (isFolderWithoutAttribute(e)) putLe32(record, 38, e.externalAttributes | kAttributeDirectory);
        putLe32(record, 42, newOffset);
        central += record + names[i];
        central.append(reinterpret_cast<const char*>(c + 46 + e.name.size()), extraLen + commentLen);
    }
    if (!r.errors.empty()) return r;
    const uint32_t centralAt = static_cast<uint32_t>(out.size());
    out += central;
    std::string end(22, '\0');
    putLe32(end, 0, 0x06054b50);
    const std::size_t count = layout.entries.size() + added;
    if (count > kMaxArchiveEntries) {
        r.errors.push_back("archive: with an entry for each of its " + std::to_string(added) +
                           " folders that have none, it would hold " + std::to_string(count) +
                           " entries; a ZIP without Zip64 holds at most " + std::to_string(kMaxArchiveEntries));
        return r;
    }
    putLe16(end, 8, static_cast<uint16_t>(count));
    putLe16(end, 10, static_cast<uint16_t>(count));
    putLe32(end, 12, static_cast<uint32_t>(central.size()));
    putLe32(end, 16, centralAt);
    out += end;
    r.archive = ByteString::adopt(std::move(out));
    if (marked) r.notes.push_back("archive: " + std::to_string(marked) +
                                  " folder entries lacked the directory attribute, which the installer goes by; "
                                  "they were given it");
    if (added) r.notes.push_back("archive: " + std::to_string(added) +
                                 " folders had no entry of their own, which the installer creates folders from; "
                                 "entries were added for them");
    if (renamed) r.notes.push_back("archive: " + std::to_string(renamed) + " names stored in UTF-8 were written in GBK");
    if (unflaggedRenamed)
        r.notes.push_back("archive: " + std::to_string(unflaggedRenamed) +
                          " of them carried no UTF-8 flag (as zip on Linux writes them) and were read as UTF-8, "
                          "since names in the archive are UTF-8 and not GBK or begin with the name in UTF-8");
    return r;
}

} // namespace onesetup::tools
