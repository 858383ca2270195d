/*
 * Appends a payload, and optionally a block of options, to a PE stub as its last sections, finds
 * them again in a file or a loaded image, and cuts the stub back out. Every path starts with
 * readLayout, whose checked offsets the rest relies on. Embedding has two steps:
 * planUnsealedEmbedding builds the bytes before and after the payload with a zero checksum, then
 * sealing runs over head, payload and tail in file order to fill it in. The payload can thus be
 * written from where it lies, between head and tail.
 */
#include "payload/pe_section.h"

#include "base/bytes.h"
#include "payload/installer_options.h"

#include <algorithm>
#include <cstring>

namespace onesetup {

// Eight characters fill a section header's name field completely; the ninth byte is the
// terminator, which is not written to the file.
const char kPayloadSectionName[9] = ".payload";

namespace {

constexpr uint32_t kSectionHeaderSize = 40;
// Index of the certificate table among the data directories. Its first word is a file offset
// rather than an RVA, and a nonzero size means that the file is signed.
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint32_t kScnInitializedData = 0x00000040;
constexpr uint32_t kScnMemRead = 0x40000000;


constexpr uint64_t kPageSize = 4096;

// Rounds up to a multiple of `a`: with 4096, 4097 becomes 8192 and 4096 stays. Zero for `a`
// returns `v` unchanged, so a zero alignment does not divide by zero.
uint64_t alignUp(uint64_t v, uint64_t a) { return a ? (v + a - 1) / a * a : v; }

// Offsets of the header fields we read or change, for one image of `size`
// bytes (kUnbounded for a loaded image, whose headers the loader checked).
struct PeLayout {
    // The offsets below may be used only when this is true; after a failure some of them are still
    // zero or unchecked.
    bool ok = false;
    std::string error;
    PeArch arch = PeArch::unknown;
    uint32_t coff = 0;           // "PE\0\0"
    uint32_t optional = 0;
    uint32_t sectionTable = 0;
    uint32_t sections = 0;
    uint32_t dataDirectories = 0;
    uint32_t directoryCount = 0;
};

constexpr uint64_t kUnbounded = ~uint64_t(0);

PeLayout readLayout(const unsigned char* p, uint64_t size) {
    PeLayout l;
    // For a loaded image this passes everything, so there the signatures, the magic and the limits
    // on single fields are the remaining checks.
    auto fits = [&](uint64_t off, uint64_t n) { return size == kUnbounded || off + n <= size; };
    if (!fits(0, 64) || p[0] != 'M' || p[1] != 'Z') { l.error = "not a Windows executable (no MZ header)"; return l; }
    l.coff = readLe32(p + 0x3C);
    // The 1 MiB limit also keeps the 32-bit sums below from wrapping, as the header sizes added to
    // it come from 16-bit fields.
    if (l.coff > (1u << 20) || !fits(l.coff, 24) || std::memcmp(p + l.coff, "PE\0\0", 4) != 0) {
        l.error = "not a Windows executable (no PE header)";
        return l;
    }
    l.sections = readLe16(p + l.coff + 6);
    uint32_t optionalSize = readLe16(p + l.coff + 20);
    l.optional = l.coff + 24;
    l.sectionTable = l.optional + optionalSize;
    if (!fits(l.optional, 2)) { l.error = "truncated PE header"; return l; }
    uint16_t magic = readLe16(p + l.optional);
    uint32_t dirOffset = 0;
    if (magic == 0x10B) { l.arch = PeArch::x86; dirOffset = 96; }
    else if (magic == 0x20B) { l.arch = PeArch::x64; dirOffset = 112; }
    else { l.error = "unknown PE optional header"; return l; }
    // With at least 96 bytes of optional header assured, later code reads and writes the fields at
    // 8, 32, 36, 56, 60 and 64 without checking again.
    if (optionalSize < dirOffset || !fits(l.optional, optionalSize) ||
        !fits(l.sectionTable, uint64_t(l.sections) * kSectionHeaderSize)) {
        l.error = "truncated PE header";
        return l;
    }
    l.directoryCount = readLe32(p + l.optional + dirOffset - 4);
    // The stored count is cut to what the optional header has room for. A PE32 header of 224 bytes
    // holds (224 - 96) / 8 = 16 entries, whatever larger number it claims.
    if (l.directoryCount > (optionalSize - dirOffset) / 8) l.directoryCount = (optionalSize - dirOffset) / 8;
    l.dataDirectories = l.optional + dirOffset;
    l.ok = true;
    return l;
}

// Returns the first match. It compares all 8 bytes of the name field, so `name` must have 8
// readable bytes, and a shorter name matches only with zeros behind it.
const unsigned char* findSection(const unsigned char* p, const PeLayout& l, const char* name = kPayloadSectionName) {
    for (uint32_t i = 0; i < l.sections; ++i) {
        const unsigned char* s = p + l.sectionTable + i * kSectionHeaderSize;
        if (std::memcmp(s, name, 8) == 0) return s;
    }
    return nullptr;
}

// A section's bytes in a mapped image, within its virtual size; empty when
// there is no such section or it claims more than the image holds.
ByteString loadedSection(const unsigned char* base, const char* name) {
    if (!base) return {};
    PeLayout l = readLayout(base, kUnbounded);
    if (!l.ok) return {};
    const unsigned char* s = findSection(base, l, name);
    if (!s) return {};
    uint32_t virtualSize = readLe32(s + 8), rva = readLe32(s + 12);
    uint32_t imageSize = readLe32(base + l.optional + 56);
    // The virtual size is the exact length that planUnsealedEmbedding stored, without file
    // padding. The limit at INT32_MAX keeps the cast in the next step from turning negative.
    if (uint64_t(rva) + virtualSize > imageSize || virtualSize > static_cast<uint32_t>(INT32_MAX)) return {};
    return ByteString::viewOf(base + rva, static_cast<int32_t>(virtualSize));
}

// A section's bytes in a file, the lesser of its raw and virtual sizes.
struct FileSection {
    bool found = false;
    ByteString bytes;
    std::string error;
};
FileSection fileSection(const ByteString& file, const PeLayout& l, const char* name, const char* what) {
    FileSection r;
    const unsigned char* s = findSection(file.data(), l, name);
    if (!s) return r;
    r.found = true;
    uint32_t rawSize = readLe32(s + 16), rawPointer = readLe32(s + 20), virtualSize = readLe32(s + 8);
    // The raw size includes padding up to the file alignment, the virtual size does not. A payload
    // of 1000 bytes has a virtual size of 1008 with its block header and a raw size of 1024 at
    // 512-byte alignment, so 1008 bytes are taken.
    uint64_t avail = rawSize < virtualSize ? rawSize : virtualSize;
    const uint64_t size = static_cast<uint64_t>(file.size());
    // `found` is already true here, so a caller can tell a section that is cut short from one that
    // does not exist.
    if (uint64_t(rawPointer) + avail > size) {
        r.error = std::string("cut short: the ") + what + " section runs past the end of the file";
        return r;
    }
    // Only padding is missing, yet Windows refuses to load an image whose
    // section data runs past the end of the file: it would never start.
    if (uint64_t(rawPointer) + rawSize > size) {
        r.error = "cut short: the file ends " + std::to_string(uint64_t(rawPointer) + rawSize - size) +
                  " bytes before the end of its " + what + " section (the " + what +
                  " itself is whole, but Windows does not start a file whose sections run past its end)";
        return r;
    }
    r.bytes = file.slice(static_cast<int32_t>(rawPointer), static_cast<int32_t>(avail));
    return r;
}

// The counted block: word 1, count N, N bytes, within `avail` bytes.
ByteString countedBlock(const unsigned char* block, uint64_t avail, std::shared_ptr<const void> keep) {
    // The first test must come before the subtraction below, which would wrap for fewer than 8
    // bytes. An absent section arrives with size 0 and leaves here before `block` is read.
    if (avail < 8 || readLe32(block) != 1) return {};
    uint32_t n = readLe32(block + 4);
    // Comparing with avail - 8 avoids the sum n + 8, which could wrap in 32 bits. With 1008 bytes
    // available, a count of 1000 just fits and 1001 gives an empty result.
    if (n > avail - 8 || n > static_cast<uint32_t>(INT32_MAX)) return {};
    return ByteString::viewOf(block + 8, static_cast<int32_t>(n), std::move(keep));
}

} // namespace

// Every architecture other than x64, unknown included, gets the x86 limit.
int64_t maxPayloadFor(PeArch arch) { return arch == PeArch::x64 ? kMaxPayloadX64 : kMaxPayloadX86; }

const char* peArchName(PeArch arch) {
    switch (arch) {
    case PeArch::x86: return "x86";
    case PeArch::x64: return "x64";
    default: return "unknown";
    }
}

ByteString payloadInLoadedImage(const unsigned char* base) {
    ByteString section = loadedSection(base, kPayloadSectionName);
    // No owner is passed along, so the result is usable only while the image stays mapped.
    return countedBlock(section.data(), static_cast<uint64_t>(section.size()), {});
}

ByteString optionsInLoadedImage(const unsigned char* base) { return loadedSection(base, kOptionsSectionName); }

PeFileInfo inspectPeFile(const ByteString& file) {
    PeFileInfo info;
    PeLayout l = readLayout(file.data(), static_cast<uint64_t>(file.size()));
    if (!l.ok) { info.error = l.error; return info; }
    info.arch = l.arch;
    FileSection options = fileSection(file, l, kOptionsSectionName, "options");
    info.hasOptionsSection = options.found;
    info.options = options.bytes;
    FileSection section = fileSection(file, l, kPayloadSectionName, "payload");
    // A file without a payload section is returned as a plain PE image with no error; errors in an
    // options section are reported only when there is a payload section too.
    if (!section.found) return info;
    info.hasPayloadSection = true;
    if (!section.error.empty()) { info.error = section.error; return info; }
    if (!options.error.empty()) { info.error = options.error; return info; }
    const ByteString& block = section.bytes;
    // Used here just to check the block and learn the payload's length. The view it returns has no
    // owner, so the payload is cut again from `block`.
    ByteString payload = countedBlock(block.data(), static_cast<uint64_t>(block.size()), nullptr);
    if (!payload.empty())
        info.payload = block.slice(8, payload.size());  // shares the file's storage
    return info;
}

namespace {

// The PE checksum over bytes that arrive in pieces: the sum of the file's
// little-endian 16-bit words with end-around carry, plus its length.
class PeChecksumStream {
public:
    void add(const unsigned char* p, std::size_t n) {
        std::size_t i = 0;
        // A piece of odd length leaves half a word open, and the next piece's first byte becomes
        // its high half. Bytes 01 02 03 followed by 04 add 0x0201, 0x03 and 0x0400, the same sum
        // as in one piece. An empty piece leaves the half word open.
        if (odd_ && n > 0) {
            sum_ += static_cast<uint32_t>(p[0]) << 8;
            odd_ = false;
            i = 1;
        }
        for (; i + 2 <= n; i += 2) sum_ += static_cast<uint32_t>(p[i] | (p[i + 1] << 8));
        if (i < n) {
            sum_ += p[i];
            odd_ = true;
        }
        length_ += n;
    }
    uint32_t finish() const {
        // Carries gather in the 64-bit sum and are folded in only here: 0x1FFFF becomes 0xFFFF + 1
        // = 0x10000, then 0 + 1 = 1. The length is added after folding and is not folded itself.
        uint64_t s = sum_;
        while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
        return static_cast<uint32_t>(s + length_);
    }

private:
    uint64_t sum_ = 0, length_ = 0;
    bool odd_ = false;
};

} // namespace

// The checksum field counts as zero, so the result does not depend on what is stored there. The
// field's 4 bytes must lie within `size`, or the length of the last piece would wrap.
uint32_t peChecksum(const unsigned char* file, std::size_t size, std::size_t checksumOffset) {
    static const unsigned char zeros[4] = {};
    PeChecksumStream c;
    c.add(file, checksumOffset);
    c.add(zeros, 4);
    c.add(file + checksumOffset + 4, size - checksumOffset - 4);
    return c.finish();
}

namespace {

// The head's checksum, over the head, the payload (which `addPayload` hands
// over wherever it lies) and the tail.
template <class AddPayload>
void sealChecksum(EmbedPlan& plan, const AddPayload& addPayload) {
    const PeLayout l = readLayout(plan.head.data(), static_cast<uint64_t>(plan.head.size()));
    // The field lies 64 bytes into the optional header in both PE32 and PE32+. The layout is not
    // checked for `ok`, so the plan must come from a planning call that returned no error.
    const std::size_t checksumAt = l.optional + 64;
    std::string head = plan.head.toString();
    unsigned char* o = reinterpret_cast<unsigned char*>(&head[0]);
    // Clearing the field first lets a plan be sealed again with the same result, since an earlier
    // checksum does not enter the new one.
    writeLe32(o + checksumAt, 0);
    PeChecksumStream checksum;
    checksum.add(o, head.size());
    addPayload(checksum);
    checksum.add(plan.tail.data(), static_cast<std::size_t>(plan.tail.size()));
    writeLe32(o + checksumAt, checksum.finish());
    plan.head = ByteString::adopt(std::move(head));
}

} // namespace

EmbedPlan planUnsealedEmbedding(const ByteString& stub, int64_t payloadSize, const ByteString& options) {
    EmbedPlan r;
    const unsigned char* p = stub.data();
    PeLayout l = readLayout(p, static_cast<uint64_t>(stub.size()));
    if (!l.ok) { r.error = l.error; return r; }
    if (findSection(p, l)) { r.error = "the stub already carries a payload section"; return r; }
    if (findSection(p, l, kOptionsSectionName)) { r.error = "the stub already carries an options section"; return r; }
    if (payloadSize > maxPayloadFor(l.arch)) {
        r.error = std::string("payload of ") + std::to_string(payloadSize) + " bytes exceeds the " +
                  peArchName(l.arch) + " stub's limit of " + std::to_string(maxPayloadFor(l.arch)) + " bytes";
        return r;
    }
    // The size word, 4 bytes into the entry, decides. Adding sections changes bytes that a
    // signature covers, so a signed stub could not keep a valid one.
    if (l.directoryCount > kSecurityDirectory && readLe32(p + l.dataDirectories + 8 * kSecurityDirectory + 4) != 0) {
        r.error = "the stub is signed; embed the payload first and sign the installer afterwards";
        return r;
    }
    const uint32_t sectionAlignment = readLe32(p + l.optional + 32);
    const uint32_t fileAlignment = readLe32(p + l.optional + 36);
    const uint32_t headersSize = readLe32(p + l.optional + 60);
    // A linker writes powers of two, the file's from 512 bytes to 64 KiB;
    // padding to any other value could make the installer gigabytes long.
    auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    // A single set bit passes: 0x200 & 0x1FF is 0, while 0x300 & 0x2FF leaves 0x200. The
    // page-aligned payload offset below is a multiple of the file alignment only because both are
    // powers of two.
    if (!powerOfTwo(fileAlignment) || fileAlignment < 0x200 || fileAlignment > 0x10000 ||
        !powerOfTwo(sectionAlignment) || sectionAlignment < fileAlignment) {
        r.error = "the stub's section and file alignments are not those of a PE image";
        return r;
    }
    uint64_t imageEnd = 0, firstRaw = headersSize;
    for (uint32_t i = 0; i < l.sections; ++i) {
        const unsigned char* s = p + l.sectionTable + i * kSectionHeaderSize;
        uint32_t vsize = readLe32(s + 8), rva = readLe32(s + 12), rawSize = readLe32(s + 16), raw = readLe32(s + 20);
        // A section with virtual size 0 takes up its raw size in memory. The largest rounded end
        // becomes the RVA of the payload section, so it overlaps no existing section and is
        // already aligned.
        uint64_t end = alignUp(uint64_t(rva) + (vsize ? vsize : rawSize), sectionAlignment);
        if (end > imageEnd) imageEnd = end;
        if (rawSize && raw < firstRaw) firstRaw = raw;
    }
    const uint32_t newSections = options.empty() ? 1 : 2;
    const uint64_t newHeader = l.sectionTable + uint64_t(l.sections) * kSectionHeaderSize;
    const uint64_t newHeadersEnd = newHeader + newSections * kSectionHeaderSize;
    // New headers must end before the first section's data and within the stub, or they would
    // overwrite content. Two headers need 80 bytes after the existing table.
    if (newHeadersEnd > firstRaw || newHeadersEnd > uint64_t(stub.size())) {
        r.error = newSections == 1 ? "the stub has no room for another section header"
                                   : "the stub has no room for two more section headers";
        return r;
    }
    // Room before the first section may hold other data, so each byte must be zero. This also lets
    // the header fields not written below stay zero.
    for (uint64_t i = newHeader; i < newHeadersEnd; ++i)
        if (p[i] != 0) { r.error = "the stub has no free room for another section header"; return r; }

    const uint64_t blockSize = 8 + uint64_t(payloadSize);
    // The payload starts on a page boundary of the file, so that a loader can
    // map it from the file instead of reading it into private memory (Wine
    // reads any section whose file offset is not page-aligned). A page is a
    // multiple of every file alignment a linker writes.
    const uint64_t rawPointer =
        alignUp(static_cast<uint64_t>(stub.size()), std::max<uint64_t>(fileAlignment, kPageSize));
    // For a stub of 70144 bytes, a payload of 10000 and 512-byte file alignment, the raw pointer
    // is 73728, the block 10008 bytes and the raw size 10240, which leaves 232 bytes of padding.
    const uint64_t rawSize = alignUp(blockSize, fileAlignment);
    // The options, when there are any, follow in a section of their own.
    const uint64_t optionsRva = alignUp(imageEnd + blockSize, sectionAlignment);
    const uint64_t optionsRawSize = alignUp(static_cast<uint64_t>(options.size()), fileAlignment);
    const uint64_t newImageSize = alignUp(options.empty() ? imageEnd + blockSize : optionsRva + options.size(), sectionAlignment);
    // File offsets and image sizes are 32-bit header fields; the narrowing casts below lose
    // nothing because of this test and the payload limit above.
    if (rawPointer + rawSize + optionsRawSize > 0xFFFFFFFFull || newImageSize > 0xFFFFFFFFull) {
        r.error = "the installer would be too large for a PE image";
        return r;
    }

    // Everything but the payload itself: the payload (hundreds of megabytes)
    // is written from where it lies and only read for the checksum.
    std::string out(static_cast<std::size_t>(rawPointer + 8), '\0');
    // The buffer ends with the 8-byte block header, right where the payload's first byte follows.
    // Its zero fill also provides the gap between the stub's end and the page boundary.
    unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
    std::memcpy(o, p, static_cast<std::size_t>(stub.size()));
    unsigned char* s = o + newHeader;
    std::memcpy(s, kPayloadSectionName, 8);
    // The exact length goes into the virtual size and the padded one into the raw size; the
    // readers above take the end of the data from the former.
    writeLe32(s + 8, static_cast<uint32_t>(blockSize));
    writeLe32(s + 12, static_cast<uint32_t>(imageEnd));
    writeLe32(s + 16, static_cast<uint32_t>(rawSize));
    writeLe32(s + 20, static_cast<uint32_t>(rawPointer));
    writeLe32(s + 36, kScnInitializedData | kScnMemRead);
    if (!options.empty()) {
        unsigned char* t = s + kSectionHeaderSize;
        std::memcpy(t, kOptionsSectionName, 8);
        writeLe32(t + 8, static_cast<uint32_t>(options.size()));
        writeLe32(t + 12, static_cast<uint32_t>(optionsRva));
        writeLe32(t + 16, static_cast<uint32_t>(optionsRawSize));
        writeLe32(t + 20, static_cast<uint32_t>(rawPointer + rawSize));
        writeLe32(t + 36, kScnInitializedData | kScnMemRead);
    }
    writeLe16(o + l.coff + 6, static_cast<uint16_t>(l.sections + newSections));
    // Adds the raw sizes to the header's total of initialized data; stubOfInstaller subtracts the
    // same amount, so the two must change together.
    writeLe32(o + l.optional + 8, readLe32(o + l.optional + 8) + static_cast<uint32_t>(rawSize + optionsRawSize));
    writeLe32(o + l.optional + 56, static_cast<uint32_t>(newImageSize));
    unsigned char* block = o + rawPointer;
    writeLe32(block, 1);
    writeLe32(block + 4, static_cast<uint32_t>(payloadSize));
    // First the padding that fills up the payload's raw size, then the options with their own
    // padding. With 232 bytes of padding and 100 bytes of options, the tail has 232 + 512 = 744
    // bytes.
    std::string tail(static_cast<std::size_t>(rawSize - blockSize + optionsRawSize), '\0');
    if (!options.empty())
        std::memcpy(&tail[static_cast<std::size_t>(rawSize - blockSize)], options.data(), static_cast<std::size_t>(options.size()));
    writeLe32(o + l.optional + 64, 0);  // the checksum, settled once the payload is known
    r.head = ByteString::adopt(std::move(out));
    r.tail = ByteString::adopt(std::move(tail));
    return r;
}

// The pieces must be in file order and add up to the payload size given when planning, as the
// block header already holds that size. They are not kept in the plan; the caller writes them
// between head and tail.
void sealEmbedding(EmbedPlan& plan, const std::vector<ByteString>& payload) {
    sealChecksum(plan, [&](PeChecksumStream& c) {
        for (const ByteString& piece : payload) c.add(piece.data(), static_cast<std::size_t>(piece.size()));
    });
}

EmbedPlan planEmbedding(const ByteString& stub, const ByteString& payload, const ByteString& options) {
    EmbedPlan r = planUnsealedEmbedding(stub, payload.size(), options);
    if (!r.error.empty()) return r;
    sealChecksum(r, [&](PeChecksumStream& c) { c.add(payload.data(), static_cast<std::size_t>(payload.size())); });
    // Set only in this overload; the one that takes pieces leaves plan.payload alone.
    r.payload = payload;
    return r;
}

EmbedPlan planEmbedding(const ByteString& stub, const std::vector<ByteString>& payload, const ByteString& options) {
    int64_t size = 0;
    for (const ByteString& piece : payload) size += piece.size();
    EmbedPlan r = planUnsealedEmbedding(stub, size, options);
    if (r.error.empty()) sealEmbedding(r, payload);
    return r;
}

StubCut stubOfInstaller(const ByteString& file) {
    StubCut r;
    const unsigned char* p = file.data();
    PeLayout l = readLayout(p, static_cast<uint64_t>(file.size()));
    if (!l.ok) { r.error = l.error; return r; }
    const unsigned char* payload = findSection(p, l);
    if (!payload) { r.error = "the image carries no payload section"; return r; }
    const uint32_t payloadIndex = static_cast<uint32_t>((payload - (p + l.sectionTable)) / kSectionHeaderSize);
    const unsigned char* options = findSection(p, l, kOptionsSectionName);
    const uint32_t added = options ? 2 : 1;
    // Everything from the payload's offset on is cut off, so a section behind it would lose its
    // data. The options must directly follow the payload in the table, because their headers are
    // cleared as one run.
    const bool last = payloadIndex + added == l.sections &&
                      (!options || options == payload + kSectionHeaderSize);
    if (!last) { r.error = "the payload and options sections are not the image's last sections"; return r; }
    const uint32_t cut = readLe32(payload + 20);
    const uint32_t rva = readLe32(payload + 12);
    uint32_t removedRaw = readLe32(payload + 16) + (options ? readLe32(options + 16) : 0);
    // The cut must leave the whole section table in place, since the header changes below write
    // into the shortened copy.
    if (cut > static_cast<uint32_t>(file.size()) || cut < l.sectionTable + l.sections * kSectionHeaderSize) {
        r.error = "the payload section lies outside the image";
        return r;
    }
    std::string out(reinterpret_cast<const char*>(p), cut);
    unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
    std::memset(o + l.sectionTable + payloadIndex * kSectionHeaderSize, 0, added * kSectionHeaderSize);
    writeLe16(o + l.coff + 6, static_cast<uint16_t>(l.sections - added));
    const uint32_t initialized = readLe32(o + l.optional + 8);
    // Held at zero so that a header total smaller than the removed sections does not wrap to a
    // huge value.
    writeLe32(o + l.optional + 8, initialized >= removedRaw ? initialized - removedRaw : 0);
    // The payload section was placed at the aligned end of the stub's image, so its RVA is the
    // image size without it.
    writeLe32(o + l.optional + 56, rva);
    // An installer may have been signed after embedding. Its certificates do not belong to the
    // stub, so the entry is cleared, which also lets planUnsealedEmbedding accept the result.
    if (l.directoryCount > kSecurityDirectory) std::memset(o + l.dataDirectories + 8 * kSecurityDirectory, 0, 8);
    // The zero padding that planEmbedding put before the payload goes too,
    // down to the end of the stub's last section.
    uint64_t stubEnd = readLe32(p + l.optional + 60);
    for (uint32_t i = 0; i < payloadIndex; ++i) {
        const unsigned char* sec = p + l.sectionTable + i * kSectionHeaderSize;
        stubEnd = std::max<uint64_t>(stubEnd, uint64_t(readLe32(sec + 20)) + readLe32(sec + 16));
    }
    // Trims only when everything after the last section is zero. A cut at 73728 with the sections
    // ending at 70144 drops 3584 zero bytes, but a single other byte there means the stub has data
    // of its own, and all of it stays.
    if (stubEnd < out.size() && out.find_first_not_of('\0', static_cast<std::size_t>(stubEnd)) == std::string::npos)
        out.resize(static_cast<std::size_t>(stubEnd));
    r.stub = ByteString::adopt(std::move(out));
    return r;
}

// `head` needs to reach only to the end of the section table, not to the payload. The length
// includes the zero padding before the payload; 0 stands for unreadable headers or no payload
// section.
uint32_t stubPartLength(const ByteString& head) {
    const unsigned char* p = head.data();
    PeLayout l = readLayout(p, static_cast<uint64_t>(head.size()));
    if (!l.ok) return 0;
    const unsigned char* payload = findSection(p, l);
    return payload ? readLe32(payload + 20) : 0;
}

EmbedResult embedPayload(const ByteString& stub, const ByteString& payload, const ByteString& options) {
    EmbedPlan plan = planEmbedding(stub, payload, options);
    EmbedResult r;
    r.error = plan.error;
    // Joins the parts in the order in which the checksum ran over them. This builds the whole
    // installer in memory, unlike writing the parts of a plan one by one.
    if (r.error.empty()) r.image = concatBytes({plan.head, plan.payload, plan.tail});
    return r;
}

} // namespace onesetup
