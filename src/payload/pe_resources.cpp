/*
 * Follows the headers and the resource tree of a PE file held in memory to the bytes of one
 * resource, and rewrites two fixed-length pieces of its manifest in place. Both readers take the
 * manifest's span from findResource and search it for the exact text that the slot builders
 * produce; both setters read first, then overwrite the slot at the offset found. Old and new slot
 * text have the same length, so no header, size or later offset has to change. A setter returns an
 * empty string on success and the reader's error otherwise.
 */
#include "payload/pe_resources.h"

#include "base/bytes.h"

#include <cstring>

namespace onesetup {

// The blanks before uiAccess are spare room for a longer level name. From the value's first
// character up to uiAccess there are 22 characters: requireAdministrator with its closing quote
// takes 21, which leaves the one blank XML needs between attributes.
const char kExecutionLevelSlot[] = "<requestedExecutionLevel level=\"highestAvailable\"     uiAccess=\"false\"/>";

// The length of this comment is all the room the element below has. dpiAwarenessSlot pads a
// shorter element but would cut the end off a longer one without an error, so a longer element
// needs a longer comment here and in the stubs.
const char kDpiAwarenessOff[] =
    "<!-- room for the window's DPI awareness, written here by onesetup pack for [window] high_dpi"
    "                                                                                                   "
    "                                                                                                                 -->";
const char kDpiAwarenessOn[] =
    "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
    "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"
    "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>"
    "</windowsSettings></application>";

namespace {

constexpr uint32_t kResourceDirectory = 2;
constexpr char kSlotStart[] = "<requestedExecutionLevel level=\"";

struct Sections {
    const unsigned char* p = nullptr;
    uint64_t size = 0;
    uint32_t table = 0, count = 0;

    // The file offset of `rva`, when `n` bytes from there lie in one section's raw data.
    int64_t fileOffset(uint32_t rva, uint64_t n) const {
        // The range is held against the raw size, because bytes of a section beyond it have no
        // place in the file. With va 0x3000, rawSize 0x400 and raw 0x1200, rva 0x3010 gives offset
        // 0x1210. The sums are 64-bit so that a large rva or n cannot wrap round and pass.
        for (uint32_t i = 0; i < count; ++i) {
            const unsigned char* s = p + table + i * 40;
            uint32_t va = readLe32(s + 12), rawSize = readLe32(s + 16), raw = readLe32(s + 20);
            if (rva < va || uint64_t(rva) + n > uint64_t(va) + rawSize) continue;
            uint64_t off = uint64_t(raw) + (rva - va);
            if (off + n > size) return -1;
            return static_cast<int64_t>(off);
        }
        return -1;
    }
};

// Checks that the headers and the whole section table lie within the file before filling `out`;
// fileOffset reads the table without checking again. False also covers a PE file whose resource
// directory entry is zero.
bool readSections(const ByteString& file, Sections* out, uint32_t* resourceRva) {
    const unsigned char* p = file.data();
    const uint64_t size = static_cast<uint64_t>(file.size());
    if (size < 64 || p[0] != 'M' || p[1] != 'Z') return false;
    uint32_t coff = readLe32(p + 0x3C);
    if (uint64_t(coff) + 24 > size || std::memcmp(p + coff, "PE\0\0", 4) != 0) return false;
    uint32_t sections = readLe16(p + coff + 6), optionalSize = readLe16(p + coff + 20);
    uint32_t optional = coff + 24;
    if (uint64_t(optional) + optionalSize + uint64_t(sections) * 40 > size || optionalSize < 2) return false;
    uint16_t magic = readLe16(p + optional);
    // The data directories begin 96 bytes into a PE32 optional header (0x10B) and 112 into a PE32+
    // one (0x20B), and the word just before them counts them. Reaching the end of entry 2
    // therefore takes at least 120 or 136 bytes.
    uint32_t dirs = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (!dirs || optionalSize < dirs + 8 * (kResourceDirectory + 1)) return false;
    if (readLe32(p + optional + dirs - 4) <= kResourceDirectory) return false;
    *resourceRva = readLe32(p + optional + dirs + 8 * kResourceDirectory);
    *out = {p, size, optional + optionalSize, sections};
    return *resourceRva != 0;
}

// The first entry of the directory at `dir` (relative to the resource root)
// whose id is `id`, or its first entry for id 0; its raw offset word.
bool directoryEntry(const Sections& s, int64_t root, uint32_t dir, uint32_t id, uint32_t* entry) {
    int64_t at = root + dir;
    if (at < 0 || uint64_t(at) + 16 > s.size) return false;
    uint32_t named = readLe16(s.p + at + 12), ids = readLe16(s.p + at + 14);
    for (uint32_t i = 0; i < named + ids; ++i) {
        uint64_t e = uint64_t(at) + 16 + uint64_t(i) * 8;
        if (e + 8 > s.size) return false;
        uint32_t name = readLe32(s.p + e);
        // A name word with its top bit set is the offset of a string, not a number, so it must not
        // be compared with an id.
        if (id == 0 || (!(name & 0x80000000u) && name == id)) {
            *entry = readLe32(s.p + e + 4);
            return true;
        }
    }
    return false;
}

} // namespace

ResourceSpan findResource(const ByteString& file, uint32_t type) {
    ResourceSpan span;
    Sections s;
    uint32_t rva = 0;
    if (!readSections(file, &s, &rva)) return span;
    int64_t root = s.fileOffset(rva, 16);
    if (root < 0) return span;
    // type, then name, then language; each but the last a subdirectory.
    uint32_t entry = 0, dir = 0;
    // The depth is fixed, so a directory that points back at an earlier one cannot cause an
    // endless walk. The top bit of an entry marks a subdirectory: it must be set on the first two
    // levels and clear on the third.
    for (int level = 0; level < 3; ++level) {
        if (!directoryEntry(s, root, dir, level == 0 ? type : 0, &entry)) return span;
        const bool isDirectory = entry & 0x80000000u;
        if (isDirectory != (level < 2)) return span;
        dir = entry & 0x7FFFFFFFu;
    }
    int64_t data = root + dir;
    if (uint64_t(data) + 16 > s.size) return span;
    // Directory offsets count from the resource root, but the data entry holds an RVA, so it has
    // to go through the section table again.
    uint32_t dataRva = readLe32(s.p + data), dataSize = readLe32(s.p + data + 4);
    int64_t off = s.fileOffset(dataRva, dataSize);
    if (off < 0) return span;
    span.offset = off;
    span.size = dataSize;
    return span;
}

const char* executionLevelName(ExecutionLevel level) {
    switch (level) {
    case ExecutionLevel::highestAvailable: return "highestAvailable";
    case ExecutionLevel::requireAdministrator: return "requireAdministrator";
    case ExecutionLevel::asInvoker: return "asInvoker";
    }
    return "?";
}

std::string executionLevelSlot(ExecutionLevel level) {
    const std::string slot = kExecutionLevelSlot;
    const std::size_t valueStart = std::strlen(kSlotStart);
    const std::size_t blanksEnd = slot.find(" uiAccess") + 1;
    std::string value = std::string(executionLevelName(level)) + "\"";
    // The quote is added before the padding, so the blanks fall outside the attribute's value. For
    // asInvoker, 10 characters are padded with 12 blanks to 22.
    value.resize(blanksEnd - valueStart, ' ');
    return slot.substr(0, valueStart) + value + slot.substr(blanksEnd);
}

LevelRead readExecutionLevel(const ByteString& file) {
    LevelRead r;
    ResourceSpan manifest = findResource(file, kRtManifest);
    if (manifest.offset < 0) { r.error = "no manifest resource"; return r; }
    const std::string text(reinterpret_cast<const char*>(file.data()) + manifest.offset,
                           static_cast<std::size_t>(manifest.size));
    for (ExecutionLevel level : {ExecutionLevel::highestAvailable, ExecutionLevel::requireAdministrator,
                                 ExecutionLevel::asInvoker}) {
        const std::string slot = executionLevelSlot(level);
        std::size_t at = text.find(slot);
        if (at == std::string::npos) continue;
        // Catches both a second copy of this slot and a slot of another level found in an earlier
        // round. Resetting `r` clears `found`, so a setter refuses instead of changing one of the
        // two.
        if (r.found || text.find(slot, at + 1) != std::string::npos) {
            r = {};
            r.error = "the manifest holds more than one execution level";
            return r;
        }
        r.found = true;
        r.level = level;
        r.offset = manifest.offset + static_cast<int64_t>(at);
    }
    if (!r.found) r.error = "the manifest holds no execution level slot";
    return r;
}

std::string setExecutionLevel(std::string& image, ExecutionLevel level) {
    LevelRead found = readExecutionLevel(ByteString::viewOf(image.data(), static_cast<int32_t>(image.size())));
    if (!found.found) return found.error;
    const std::string slot = executionLevelSlot(level);
    image.replace(static_cast<std::size_t>(found.offset), slot.size(), slot);
    return {};
}

std::string dpiAwarenessSlot(bool highDpi) {
    if (!highDpi) return kDpiAwarenessOff;
    std::string slot = kDpiAwarenessOn;
    slot.resize(std::strlen(kDpiAwarenessOff), ' ');
    return slot;
}

DpiAwarenessRead readDpiAwareness(const ByteString& file) {
    DpiAwarenessRead r;
    ResourceSpan manifest = findResource(file, kRtManifest);
    if (manifest.offset < 0) { r.error = "no manifest resource"; return r; }
    const std::string text(reinterpret_cast<const char*>(file.data()) + manifest.offset,
                           static_cast<std::size_t>(manifest.size));
    for (bool on : {false, true}) {
        const std::string slot = dpiAwarenessSlot(on);
        std::size_t at = text.find(slot);
        if (at == std::string::npos) continue;
        // Off and on count as the same slot here, so a manifest with one of each is refused as
        // well.
        if (r.found || text.find(slot, at + 1) != std::string::npos) {
            r = {};
            r.error = "the manifest holds more than one DPI awareness slot";
            return r;
        }
        r.found = true;
        r.highDpi = on;
        r.offset = manifest.offset + static_cast<int64_t>(at);
    }
    if (!r.found) r.error = "the manifest holds no DPI awareness slot";
    return r;
}

std::string setDpiAwareness(std::string& image, bool highDpi) {
    DpiAwarenessRead found = readDpiAwareness(ByteString::viewOf(image.data(), static_cast<int32_t>(image.size())));
    if (!found.found) return found.error;
    const std::string slot = dpiAwarenessSlot(highDpi);
    // Both forms have the length of the comment, so this replaces exactly the bytes that were
    // matched and the image keeps its size.
    image.replace(static_cast<std::size_t>(found.offset), slot.size(), slot);
    return {};
}

} // namespace onesetup
