#include "payload/installer_options.h"

#include "base/bytes.h"
#include "payload/integrity.h"

#include <algorithm>
#include <cstring>

namespace onesetup {

// Eight characters and the closing NUL: a PE section header has room for eight bytes of name, so a
// longer one would not fit.
const char kOptionsSectionName[9] = ".options";

namespace {

const char kMagic[4] = {'O', 'S', 'O', 'P'};
// Two bytes of key, then four bytes of value length, both little-endian; the value follows
// directly.
constexpr int kEntryHeaderSize = 6;

// The raw 16-byte MD5 of `n` bytes, from the hex text the stream gives.
std::string md5Raw(const unsigned char* p, std::size_t n) {
    Md5Stream md5;
    md5.add(p, n);
    Text hex = md5.finishAsText();
    std::string raw(16, '\0');
    // Handles the digits 0-9 and lowercase a-f only: '7' gives 7 and 'c' gives 12, so the pair
    // "7c" becomes the byte 0x7C. Uppercase digits would come out wrong.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (int i = 0; i < 16; ++i)
        raw[static_cast<std::size_t>(i)] = static_cast<char>(nibble(hex.c_str()[2 * i]) << 4 | nibble(hex.c_str()[2 * i + 1]));
    return raw;
}

// The explicit length of 1 matters: measured as a C string, "\0" would be empty and the flag would
// lose its byte.
ByteString flagValue(bool on) { return ByteString::copyOf(on ? "\1" : "\0", 1); }
ByteString textValue(const Text& t) { return ByteString::copyOf(t.c_str(), t.str().size()); }
bool isOn(const ByteString& v) { return v.size() == 1 && v.data()[0] == 1; }

} // namespace

const std::vector<OptionInfo>& knownOptions() {
    static const std::vector<OptionInfo> known = {
        {OptionKey::startMenu, "shortcut.start_menu", OptionKind::flag},
        {OptionKey::startMenuFolder, "shortcut.start_menu_folder", OptionKind::text},
        {OptionKey::uninstall, "uninstall.enabled", OptionKind::flag},
        {OptionKey::uninstallDisplayName, "uninstall.display_name", OptionKind::text},
        {OptionKey::uninstallPublisher, "uninstall.publisher", OptionKind::text},
        {OptionKey::uninstallDisplayVersion, "uninstall.display_version", OptionKind::text},
        {OptionKey::uninstallHelpLink, "uninstall.help_link", OptionKind::text},
        {OptionKey::uninstallConfirmText, "uninstall.confirm_text", OptionKind::text},
        {OptionKey::uninstallDoneText, "uninstall.done_text", OptionKind::text},
        {OptionKey::uninstallerImage, "uninstaller.image", OptionKind::bytes},
        {OptionKey::uninstallerMode, "uninstaller", OptionKind::flag},
        {OptionKey::uninstallerFolder, "uninstaller.folder", OptionKind::text},
        {OptionKey::uninstallerQuiet, "uninstaller.quiet", OptionKind::flag},
        {OptionKey::uninstallerCaller, "uninstaller.caller", OptionKind::text},
        {OptionKey::unattendedAllowed, "unattended.allowed", OptionKind::flag},
        {OptionKey::highDpi, "window.high_dpi", OptionKind::flag},
        {OptionKey::extraCovers, "window.extra_covers", OptionKind::bytes},
        {OptionKey::builtBy, "built_by", OptionKind::text},
        {OptionKey::solidArchive, "archive.solid", OptionKind::flag},
    };
    return known;
}

// The pointer leads into the static table, so it stays valid while the program runs; null means
// the key has no row.
const OptionInfo* optionInfo(OptionKey key) {
    for (const OptionInfo& i : knownOptions())
        if (i.key == key) return &i;
    return nullptr;
}

std::vector<OptionEntry> optionEntries(const InstallerOptions& o) {
    std::vector<OptionEntry> e;
    auto flag = [&](OptionKey k, bool on) { if (on) e.push_back({k, flagValue(true)}); };
    auto text = [&](OptionKey k, const Text& t) { if (!t.empty()) e.push_back({k, textValue(t)}); };
    flag(OptionKey::startMenu, o.startMenu);
    text(OptionKey::startMenuFolder, o.startMenuFolder);
    flag(OptionKey::uninstall, o.uninstall);
    text(OptionKey::uninstallDisplayName, o.uninstallDisplayName);
    text(OptionKey::uninstallPublisher, o.uninstallPublisher);
    text(OptionKey::uninstallDisplayVersion, o.uninstallDisplayVersion);
    text(OptionKey::uninstallHelpLink, o.uninstallHelpLink);
    text(OptionKey::uninstallConfirmText, o.uninstallConfirmText);
    text(OptionKey::uninstallDoneText, o.uninstallDoneText);
    if (!o.uninstallerImage.empty()) e.push_back({OptionKey::uninstallerImage, o.uninstallerImage});
    flag(OptionKey::uninstallerMode, o.uninstallerMode);
    text(OptionKey::uninstallerFolder, o.uninstallerFolder);
    flag(OptionKey::uninstallerQuiet, o.uninstallerQuiet);
    text(OptionKey::uninstallerCaller, o.uninstallerCaller);
    flag(OptionKey::unattendedAllowed, o.unattendedAllowed);
    flag(OptionKey::highDpi, o.highDpi);
    if (!o.extraCovers.empty()) e.push_back({OptionKey::extraCovers, writeScaledCovers(o.extraCovers)});
    text(OptionKey::builtBy, o.builtBy);
    flag(OptionKey::solidArchive, o.solidArchive);
    std::stable_sort(e.begin(), e.end(), [](const OptionEntry& a, const OptionEntry& b) { return a.key < b.key; });
    return e;
}

InstallerOptions optionsFromEntries(const std::vector<OptionEntry>& entries) {
    InstallerOptions o;
    for (const OptionEntry& e : entries) {
        Text t = bytesToText(e.value);
        switch (e.key) {
        case OptionKey::startMenu: o.startMenu = isOn(e.value); break;
        case OptionKey::startMenuFolder: o.startMenuFolder = t; break;
        case OptionKey::uninstall: o.uninstall = isOn(e.value); break;
        case OptionKey::uninstallDisplayName: o.uninstallDisplayName = t; break;
        case OptionKey::uninstallPublisher: o.uninstallPublisher = t; break;
        case OptionKey::uninstallDisplayVersion: o.uninstallDisplayVersion = t; break;
        case OptionKey::uninstallHelpLink: o.uninstallHelpLink = t; break;
        case OptionKey::uninstallConfirmText: o.uninstallConfirmText = t; break;
        case OptionKey::uninstallDoneText: o.uninstallDoneText = t; break;
        case OptionKey::uninstallerImage: o.uninstallerImage = e.value; break;
        case OptionKey::uninstallerMode: o.uninstallerMode = isOn(e.value); break;
        case OptionKey::uninstallerFolder: o.uninstallerFolder = t; break;
        case OptionKey::uninstallerQuiet: o.uninstallerQuiet = isOn(e.value); break;
        case OptionKey::uninstallerCaller: o.uninstallerCaller = t; break;
        case OptionKey::unattendedAllowed: o.unattendedAllowed = isOn(e.value); break;
        case OptionKey::highDpi: o.highDpi = isOn(e.value); break;
        case OptionKey::extraCovers: o.extraCovers = readScaledCovers(e.value).value_or(std::vector<ScaledCover>()); break;
        case OptionKey::builtBy: o.builtBy = t; break;
        case OptionKey::solidArchive: o.solidArchive = isOn(e.value); break;
        }
    }
    return o;
}

int64_t packedUninstallerSize(const ByteString& value) {
    return value.size() < 4 ? -1 : static_cast<int64_t>(readLe32(value.data()));
}

// Each cover is a two-byte scale, a four-byte picture length and the picture, back to back with no
// count in front. A scale of 150 is stored as the bytes 96 00.
ByteString writeScaledCovers(const std::vector<ScaledCover>& covers) {
    std::string out;
    for (const ScaledCover& c : covers) {
        unsigned char h[6];
        writeLe16(h, static_cast<uint16_t>(c.scalePercent));
        writeLe32(h + 2, static_cast<uint32_t>(c.picture.size()));
        out.append(reinterpret_cast<const char*>(h), sizeof h);
        out.append(reinterpret_cast<const char*>(c.picture.data()), static_cast<std::size_t>(c.picture.size()));
    }
    return ByteString::adopt(std::move(out));
}

// An empty value is a valid empty list; nullopt means a header or picture is cut short.
std::optional<std::vector<ScaledCover>> readScaledCovers(const ByteString& value) {
    std::vector<ScaledCover> covers;
    const uint64_t size = static_cast<uint64_t>(value.size());
    uint64_t at = 0;
    while (at < size) {
        if (size - at < 6) return std::nullopt;
        ScaledCover c;
        c.scalePercent = readLe16(value.data() + at);
        const uint64_t length = readLe32(value.data() + at + 2);
        at += 6;
        // Comparing with the bytes left, instead of adding length to the position, keeps the check
        // free of overflow. In a value of 16 bytes the first picture starts at 6 and may take 10
        // bytes; a length of 11 is refused.
        if (length > size - at) return std::nullopt;
        c.picture = value.slice(static_cast<int32_t>(at), static_cast<int32_t>(length));
        covers.push_back(std::move(c));
        at += length;
    }
    return covers;
}

// Expects entries with strictly rising keys. A single flag that is on makes a body of 7 bytes: a
// 6-byte entry header and the value 1.
ByteString writeOptionsRecord(const std::vector<OptionEntry>& entries) {
    if (entries.empty()) return {};
    std::string body;
    for (const OptionEntry& e : entries) {
        unsigned char h[kEntryHeaderSize];
        writeLe16(h, static_cast<uint16_t>(e.key));
        writeLe32(h + 2, static_cast<uint32_t>(e.value.size()));
        body.append(reinterpret_cast<const char*>(h), sizeof h);
        body.append(reinterpret_cast<const char*>(e.value.data()), static_cast<std::size_t>(e.value.size()));
    }
    // The header holds the magic at 0, the version at 4, the entry count at 6, the body size at 8
    // and the 16 digest bytes at 12. The digest is taken over the body alone.
    std::string out(kOptionsHeaderSize, '\0');
    unsigned char* h = reinterpret_cast<unsigned char*>(&out[0]);
    std::memcpy(h, kMagic, 4);
    writeLe16(h + 4, kOptionsFormatVersion);
    writeLe16(h + 6, static_cast<uint16_t>(entries.size()));
    writeLe32(h + 8, static_cast<uint32_t>(body.size()));
    std::string digest = md5Raw(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    std::memcpy(h + 12, digest.data(), 16);
    return ByteString::adopt(out + body);
}

// Returns an empty string when the value suits its kind. Bytes always pass, since their inner
// format is left to their own reader.
std::string optionValueProblem(OptionKind kind, const ByteString& value) {
    switch (kind) {
    case OptionKind::flag:
        if (value.size() != 1 || value.data()[0] > 1) return "a flag is one byte, 0 or 1";
        return {};
    case OptionKind::text:
        // An empty value may have no storage at all.
        if (!value.empty() && std::memchr(value.data(), 0, static_cast<std::size_t>(value.size())))
            return "a text holds no NUL byte";
        return {};
    case OptionKind::bytes:
        return {};
    }
    return {};
}

OptionsRead readOptionsRecord(const ByteString& section) {
    OptionsRead r;
    // No section means no options: the result goes back without entries and without the damaged
    // verdict.
    if (section.empty()) return r;
    // Clears entries collected before the fault was met, so a damaged result never carries part of
    // a record.
    auto damaged = [&](const std::string& why) {
        r.verdict = OptionsVerdict::damaged;
        r.entries.clear();
        r.error = why;
        return r;
    };
    const unsigned char* p = section.data();
    const uint64_t size = static_cast<uint64_t>(section.size());
    // The size test comes first, so that neither memcmp nor the header reads below go past a short
    // section; it also keeps the subtraction in the body size check from wrapping.
    if (size < kOptionsHeaderSize || std::memcmp(p, kMagic, 4) != 0) return damaged("no options record");
    if (readLe16(p + 4) != kOptionsFormatVersion) return damaged("an options record of another format version");
    const uint32_t count = readLe16(p + 6);
    const uint64_t bodySize = readLe32(p + 8);
    if (bodySize > size - kOptionsHeaderSize) return damaged("the options record runs past its section");
    const unsigned char* body = p + kOptionsHeaderSize;
    if (md5Raw(body, static_cast<std::size_t>(bodySize)) != std::string(reinterpret_cast<const char*>(p + 12), 16))
        return damaged("the options record's digest does not match");
    // Sections in a PE file are padded with zeros to the file alignment, so zeros after the body
    // are accepted and anything else is refused.
    for (uint64_t i = kOptionsHeaderSize + bodySize; i < size; ++i)
        if (p[i] != 0) return damaged("bytes after the options record");
    uint64_t at = 0;
    // Starting at -1 lets key 0 come first. Each later key must be greater than the one before,
    // which also catches repeats: after 3, another 3 is refused.
    int previous = -1;
    for (uint32_t n = 0; n < count; ++n) {
        if (bodySize - at < kEntryHeaderSize) return damaged("an options entry runs past the record");
        const uint16_t key = readLe16(body + at);
        const uint64_t length = readLe32(body + at + 2);
        at += kEntryHeaderSize;
        if (length > bodySize - at) return damaged("an options entry runs past the record");
        if (int(key) <= previous) return damaged("options entries out of order or repeated");
        previous = key;
        ByteString value = section.slice(static_cast<int32_t>(kOptionsHeaderSize + at), static_cast<int32_t>(length));
        // A key without a table row skips the value check but is still kept as an entry.
        if (const OptionInfo* info = optionInfo(static_cast<OptionKey>(key))) {
            std::string problem = optionValueProblem(info->kind, value);
            if (!problem.empty()) return damaged(std::string(info->name) + ": " + problem);
        }
        r.entries.push_back({static_cast<OptionKey>(key), value});
        at += length;
    }
    // Catches a count lower than what the body holds: with a count of 1 and two 7-byte entries,
    // the walk stops at 7 of 14.
    if (at != bodySize) return damaged("bytes between the options entries and the record's end");
    r.verdict = OptionsVerdict::sound;
    return r;
}

} // namespace onesetup
