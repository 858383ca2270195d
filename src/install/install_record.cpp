/*
 * Turns the list of what was installed into one checksummed block of bytes and reads it back,
 * refusing the whole block at the first thing that does not fit. The block is a fixed header
 * followed by entries, each a kind byte, a two-byte length and the value. The reader checks the
 * header, then the digest, then each entry, and the path rules here decide which names and paths
 * it accepts. The writer does not apply those rules, so a value that breaks them is found only on
 * reading.
 */
#include "install/install_record.h"

#include "archive/archive_paths.h"
#include "archive/installable_name.h"
#include "base/bytes.h"
#include "payload/integrity.h"

#include <cstring>

namespace onesetup {

const char kUninstallerFileName[] = "uninstall.exe";
const char kInstallRecordFileName[] = "uninstall.dat";

namespace {

const char kMagic[4] = {'O', 'S', 'I', 'R'};
constexpr int kEntryHeaderSize = 3;

// These numbers are stored in the record, so changing one makes existing records read differently
// or be refused.
enum Kind : unsigned char {
    kName = 1,
    kScope = 2,
    kProcesses = 3,
    kFile = 4,
    kFolder = 5,
    kLink = 6,
    kStartMenuFolder = 7,
};

std::string digestOf(const unsigned char* p, std::size_t n) {
    Md5Stream md5;
    md5.add(p, n);
    return md5.finishAsText().str();
}

// A value longer than 65535 bytes is cut, and the stored length is cut with it, so the entries
// after it still start where the reader expects them. "App" becomes six bytes: kind, length 3 in
// two bytes, three letters.
void appendEntry(std::string& body, unsigned char kind, const Text& value) {
    const std::string& v = value.str();
    unsigned char h[kEntryHeaderSize] = {kind};
    writeLe16(h + 1, static_cast<uint16_t>(v.size() > 0xFFFF ? 0xFFFF : v.size()));
    body.append(reinterpret_cast<const char*>(h), sizeof h);
    body.append(v, 0, v.size() > 0xFFFF ? 0xFFFF : v.size());
}

bool endsWithLnk(const Text& path) {
    std::string tail = rightText(path, 4).str();
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".lnk";
}

} // namespace

bool staysInsideFolder(const Text& relative) {
    return !relative.empty() && !leavesFolder(relative) && checkInstallableName(relative).ok();
}

// The drive root alone is refused: "C:\" has three bytes and more are required. For "C:\Menu\App"
// the rest, "Menu\App", must pass the same test as a relative path.
bool isPlainFullPath(const Text& path) {
    const std::string& s = path.str();
    const bool drive = s.size() > 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
                       s[1] == ':' && s[2] == '\\';
    return drive && staysInsideFolder(Text(s.substr(3)));
}

ByteString writeInstallRecord(const InstallRecord& r) {
    std::string body;
    uint32_t count = 0;
    auto add = [&](unsigned char kind, const Text& value) {
        appendEntry(body, kind, value);
        ++count;
    };
    add(kName, r.softwareName);
    add(kScope, r.scope == RegistryScope::machine ? "HKLM" : "HKCU");
    if (!r.processesToEnd.empty()) add(kProcesses, r.processesToEnd);
    for (const Text& t : r.folders) add(kFolder, t);
    for (const Text& t : r.files) add(kFile, t);
    for (const Text& t : r.links) add(kLink, t);
    for (const Text& t : r.startMenuFolders) add(kStartMenuFolder, t);
    // Filled with zeros first, so bytes 6 and 7, which are never set below, hold the zero the
    // reader insists on.
    std::string out(kInstallRecordHeaderSize, '\0');
    unsigned char* h = reinterpret_cast<unsigned char*>(&out[0]);
    std::memcpy(h, kMagic, 4);
    writeLe16(h + 4, kInstallRecordVersion);
    writeLe32(h + 8, count);
    writeLe32(h + 12, static_cast<uint32_t>(body.size()));
    // The digest covers the entries only; the reader checks the header fields by comparing them
    // with the sizes and entries it finds.
    std::string digest = digestOf(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    std::memcpy(h + 16, digest.data(), 32);
    return ByteString::adopt(out + body);
}

InstallRecordRead readInstallRecord(const ByteString& bytes) {
    InstallRecordRead r;
    // Starts from a fresh result, so a refusal halfway through the entries hands back none of
    // those already read.
    auto refuse = [&](const std::string& why) {
        r = InstallRecordRead();
        r.error = why;
        return r;
    };
    const unsigned char* p = bytes.data();
    const uint64_t size = static_cast<uint64_t>(bytes.size());
    if (size < kInstallRecordHeaderSize || std::memcmp(p, kMagic, 4) != 0) return refuse("not an install record");
    if (readLe16(p + 4) != kInstallRecordVersion || readLe16(p + 6) != 0)
        return refuse("an install record of another format version");
    const uint32_t count = readLe32(p + 8);
    const uint64_t bodySize = readLe32(p + 12);
    if (bodySize != size - kInstallRecordHeaderSize) return refuse("the install record is truncated or too long");
    const unsigned char* body = p + kInstallRecordHeaderSize;
    if (digestOf(body, static_cast<std::size_t>(bodySize)) != std::string(reinterpret_cast<const char*>(p + 16), 32))
        return refuse("the install record's digest does not match");

    InstallRecord& rec = r.record;
    int names = 0, scopes = 0;
    uint64_t at = 0;
    for (uint32_t n = 0; n < count; ++n) {
        // `at` never passes `bodySize`, so this unsigned subtraction cannot wrap. A count in the
        // header that is too high ends here.
        if (bodySize - at < kEntryHeaderSize) return refuse("an entry runs past the install record");
        const unsigned char kind = body[at];
        const uint64_t length = readLe16(body + at + 1);
        at += kEntryHeaderSize;
        if (length > bodySize - at) return refuse("an entry runs past the install record");
        const char* v = reinterpret_cast<const char*>(body + at);
        at += length;
        // Must come before the Text is made, which would silently cut the value at the NUL and let
        // the shortened path be judged instead.
        if (std::memchr(v, 0, static_cast<std::size_t>(length))) return refuse("an entry holds a NUL byte");
        Text value(v, static_cast<std::size_t>(length));
        switch (kind) {
        case kName:
            ++names;
            // A relative path may have several parts, but the name must be a single one, hence the
            // separate search for both separators.
            if (value.empty() || findText(value, "\\") != -1 || findText(value, "/") != -1 || !staysInsideFolder(value))
                return refuse("the software name is not a folder name");
            rec.softwareName = value;
            break;
        case kScope:
            ++scopes;
            if (compareText(value, "HKLM") == 0) rec.scope = RegistryScope::machine;
            else if (compareText(value, "HKCU") == 0) rec.scope = RegistryScope::user;
            else return refuse("the uninstall entry's place is neither HKLM nor HKCU");
            break;
        case kProcesses: rec.processesToEnd = value; break;
        case kFile:
        case kFolder:
            if (!staysInsideFolder(value)) return refuse("a path leads outside the application folder: " + value.str());
            (kind == kFile ? rec.files : rec.folders).push_back(value);
            break;
        case kLink:
            if (!isPlainFullPath(value) || !endsWithLnk(value)) return refuse("a shortcut is no plain .lnk path: " + value.str());
            rec.links.push_back(value);
            break;
        case kStartMenuFolder:
            if (!isPlainFullPath(value)) return refuse("a Start menu folder is no plain full path: " + value.str());
            rec.startMenuFolders.push_back(value);
            break;
        default: return refuse("an entry of unknown kind");
        }
    }
    // A count lower than the number of entries leaves bytes unread and is caught here.
    if (at != bodySize) return refuse("bytes after the install record's entries");
    if (names != 1 || scopes != 1) return refuse("the install record names its software or entry not exactly once");
    r.sound = true;
    return r;
}

} // namespace onesetup
