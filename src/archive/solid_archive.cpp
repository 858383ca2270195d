#include "archive/solid_archive.h"

#include "archive/entry_fields.h"
#include "base/bytes.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace onesetup {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kEndSize = 22;
constexpr uint32_t kDataDescriptorFlag = 0x08;
// A ZIP without Zip64 counts its entries in 16 bits.
constexpr uint32_t kMaxEntries = 0xFFFF;
// A version 1 index holds the whole directory in memory while it is read:
// 16 MiB names 65,535 entries of long names.
constexpr uint32_t kMaxDirectory = 16u << 20;
// Compressed bytes are read in pieces of this size; decoded ones wait in a
// buffer of the decoder's block size, the largest piece it hands over.
constexpr int32_t kInputPiece = 256 << 10;
constexpr std::size_t kDecodedBuffer = 128 << 10;
constexpr int32_t kDeliveryPiece = 65536;

// What an entry's local header said, for the central record that comes at
// the end to be held to. The name's bytes are kept whole, back to back, so
// the record compares to the byte.
struct LocalRecord {
    uint64_t offset = 0;  // of the local header in the ZIP
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t nameAt = 0;  // in SolidReader::names
    uint16_t nameLength = 0;
    uint16_t flags = 0;
    uint16_t dosTime = 0, dosDate = 0;
};

} // namespace

struct SolidReader {
    FileSystem* fs = nullptr;
    SolidInput input;
    int64_t size = 0;
    ZSTD_DCtx* dctx = nullptr;
    uint32_t entryCount = 0;
    std::vector<uint32_t> attributes;  // each entry's external attributes, from the index
    std::vector<LocalRecord> records;  // the entries given so far
    std::string names;

    // The compressed side.
    int64_t inputAt = 0;  // the next byte of the value to read
    std::unique_ptr<unsigned char[]> in{new unsigned char[kInputPiece]};
    ZSTD_inBuffer inBuffer{nullptr, 0, 0};
    bool frameEnded = false;

    // The decoded side: bytes [pos, end) wait; `decoded` counts all handed out.
    std::unique_ptr<unsigned char[]> out{new unsigned char[kDecodedBuffer]};
    std::size_t pos = 0, end = 0;
    uint64_t decoded = 0;

    uint32_t remaining = 0;  // data bytes of the current entry not yet taken
    bool dataOpen = false;   // the current entry's data may still be delivered
    uint32_t crcWanted = 0;
    const char* why = "";

    ~SolidReader() { ZSTD_freeDCtx(dctx); }
};

void SolidReaderCloser::operator()(SolidReader* reader) const { delete reader; }

namespace {

bool fail(SolidReader& r, const char* why) {
    r.why = why;
    return false;
}

// Decodes more after the bytes that wait, moving them to the buffer's
// start first; false once nothing more can come.
bool decodeMore(SolidReader& r) {
    if (r.pos > 0) {
        std::memmove(r.out.get(), r.out.get() + r.pos, r.end - r.pos);
        r.end -= r.pos;
        r.pos = 0;
    }
    const std::size_t before = r.end;
    while (r.end == before) {
        if (r.frameEnded) return fail(r, "the stream ends before the archive does");
        if (r.inBuffer.pos == r.inBuffer.size && r.inputAt < r.size) {
            const int64_t left = r.size - r.inputAt;
            const int32_t want = left < kInputPiece ? static_cast<int32_t>(left) : kInputPiece;
            const int32_t got = r.input(r.inputAt, r.in.get(), want);
            if (got <= 0) return fail(r, "the archive cannot be read");
            r.inputAt += got;
            r.inBuffer = {r.in.get(), static_cast<std::size_t>(got), 0};
        }
        ZSTD_outBuffer o{r.out.get() + r.end, kDecodedBuffer - r.end, 0};
        const std::size_t taken = r.inBuffer.pos;
        const std::size_t ret = ZSTD_decompressStream(r.dctx, &o, &r.inBuffer);
        if (ZSTD_isError(ret))
            return fail(r, ZSTD_getErrorCode(ret) == ZSTD_error_checksum_wrong ? "the stream fails its checksum"
                                                                               : "the stream cannot be decoded");
        r.end += o.pos;
        if (ret == 0) r.frameEnded = true;
        // All input given, and neither any taken nor any output made: cut short.
        if (o.pos == 0 && r.inBuffer.pos == taken && !r.frameEnded && r.inputAt >= r.size &&
            r.inBuffer.pos == r.inBuffer.size)
            return fail(r, "the stream ends early");
    }
    return true;
}

bool refill(SolidReader& r) { return decodeMore(r); }

bool take(SolidReader& r, unsigned char* to, std::size_t n) {
    while (n > 0) {
        if (r.pos == r.end && !refill(r)) return false;
        const std::size_t k = r.end - r.pos < n ? r.end - r.pos : n;
        if (to) {
            std::memcpy(to, r.out.get() + r.pos, k);
            to += k;
        }
        r.pos += k;
        r.decoded += k;
        n -= k;
    }
    return true;
}

bool skip(SolidReader& r, std::size_t n) { return take(r, nullptr, n); }

// The name as the ZIP reader keeps it: up to a NUL.
Text shownName(const char* name, std::size_t n) {
    const void* nul = std::memchr(name, 0, n);
    if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - name);
    return Text(std::string(name, n));
}

// A version 1 index holds the central directory: each record's external
// attributes, for as many records as the index counts.
bool attributesOfDirectory(const std::vector<unsigned char>& directory, uint32_t count, std::vector<uint32_t>* out) {
    const unsigned char* d = directory.data();
    const std::size_t length = directory.size();
    std::size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < kCentralHeaderSize || readLe32(d + at) != kCentralHeaderSignature) return false;
        const unsigned char* h = d + at;
        const std::size_t variable = std::size_t(readLe16(h + 28)) + readLe16(h + 30) + readLe16(h + 32);
        if (length - at - kCentralHeaderSize < variable) return false;
        out->push_back(readLe32(h + 38));
        at += kCentralHeaderSize + variable;
    }
    return true;
}

} // namespace

bool looksSolid(const unsigned char* s, int64_t n) {
    return n >= kSolidIndexHeaderSize && readLe32(s) == kSolidIndexMagic && std::memcmp(s + 8, "OSSA", 4) == 0;
}

uint16_t solidIndexVersion(const unsigned char* s, int64_t n) {
    return looksSolid(s, n) ? static_cast<uint16_t>(readLe16(s + 12)) : 0;
}

SolidOpenResult openSolidReader(FileSystem& fs, SolidInput input, int64_t size) {
    SolidReaderHandle reader(new SolidReader);
    SolidReader& r = *reader;
    r.fs = &fs;
    r.input = std::move(input);
    r.size = size;
    r.dctx = ZSTD_createDCtx();
    if (!r.dctx || ZSTD_isError(ZSTD_DCtx_setParameter(r.dctx, ZSTD_d_windowLogMax, kSolidWindowLog)))
        return {nullptr, kZipOpenFailed};
    unsigned char h[kSolidIndexHeaderSize];
    if (size < kSolidIndexHeaderSize || r.input(0, h, kSolidIndexHeaderSize) != kSolidIndexHeaderSize)
        return {nullptr, kZipOpenFailed};
    const uint16_t version = solidIndexVersion(h, kSolidIndexHeaderSize);
    if (version != 1 && version != 2) return {nullptr, kZipOpenFailed};
    const uint32_t indexLength = readLe32(h + 4);
    r.entryCount = readLe32(h + 16);
    const uint32_t decodedLength = readLe32(h + 20);
    const uint32_t packedLength = indexLength - (kSolidIndexHeaderSize - 8);
    const uint32_t limit = version == 2 ? 4 * kMaxEntries : kMaxDirectory;
    if (indexLength < kSolidIndexHeaderSize - 8 || static_cast<int64_t>(indexLength) + 8 > size ||
        r.entryCount > kMaxEntries || decodedLength > limit || packedLength > limit + (64u << 10) ||
        (version == 2 && decodedLength != 4 * r.entryCount))
        return {nullptr, kZipOpenFailed};
    std::vector<unsigned char> packed(packedLength);
    if (packedLength > 0 && r.input(kSolidIndexHeaderSize, packed.data(), static_cast<int32_t>(packedLength)) !=
                                static_cast<int32_t>(packedLength))
        return {nullptr, kZipOpenFailed};
    // The index's frame names its size, and it must be the size the index
    // gives: one whole frame, nothing after it.
    if (ZSTD_findFrameCompressedSize(packed.data(), packed.size()) != packed.size() ||
        ZSTD_getFrameContentSize(packed.data(), packed.size()) != decodedLength)
        return {nullptr, kZipOpenFailed};
    std::vector<unsigned char> decoded(decodedLength);
    const std::size_t got = ZSTD_decompressDCtx(r.dctx, decoded.data(), decoded.size(), packed.data(), packed.size());
    if (ZSTD_isError(got) || got != decodedLength) return {nullptr, kZipOpenFailed};
    if (version == 2) {
        r.attributes.resize(r.entryCount);
        for (uint32_t i = 0; i < r.entryCount; ++i) r.attributes[i] = readLe32(decoded.data() + 4 * i);
    } else if (!attributesOfDirectory(decoded, r.entryCount, &r.attributes)) {
        return {nullptr, kZipOpenFailed};
    }
    r.records.reserve(r.entryCount);

    // The archive's frame: a size it declares, a checksum, a window the
    // installer's memory allows.
    r.inputAt = 8 + static_cast<int64_t>(indexLength);
    unsigned char f[ZSTD_FRAMEHEADERSIZE_MAX];
    const int64_t left = size - r.inputAt;
    const int32_t headerBytes = left < static_cast<int64_t>(sizeof f) ? static_cast<int32_t>(left) : static_cast<int32_t>(sizeof f);
    ZSTD_frameHeader frame;
    if (headerBytes <= 0 || r.input(r.inputAt, f, headerBytes) != headerBytes ||
        ZSTD_getFrameHeader(&frame, f, static_cast<std::size_t>(headerBytes)) != 0 || frame.frameType != ZSTD_frame ||
        frame.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || !frame.checksumFlag ||
        frame.windowSize > (1ull << kSolidWindowLog))
        return {nullptr, kZipOpenFailed};
    ZSTD_DCtx_reset(r.dctx, ZSTD_reset_session_only);
    return {std::move(reader), kZipOk};
}

uint32_t countSolidEntries(SolidReader* reader) { return reader->entryCount; }

ZipEntryResult nextSolidEntry(SolidReader* reader) {
    SolidReader& r = *reader;
    const auto failed = [&r](const char* why) {
        if (why) r.why = why;
        return ZipEntryResult{kZipDataFailed, {}};
    };
    if (r.records.size() >= r.entryCount) return {kZipBadArgument, {}};
    // What nobody took of the entry before is passed over.
    r.dataOpen = false;
    if (!skip(r, r.remaining)) return failed(nullptr);
    r.remaining = 0;
    LocalRecord c;
    c.offset = r.decoded;
    unsigned char h[kLocalHeaderSize];
    if (!take(r, h, kLocalHeaderSize)) return failed(nullptr);
    // Entries follow each other without gaps, so a local header stands here
    // unless the index counted more entries than the ZIP has.
    if (readLe32(h) != kLocalHeaderSignature) return failed("an entry's local header is missing where the stream holds it");
    c.flags = static_cast<uint16_t>(readLe16(h + 6));
    c.dosTime = static_cast<uint16_t>(readLe16(h + 10));
    c.dosDate = static_cast<uint16_t>(readLe16(h + 12));
    c.crc = readLe32(h + 14);
    c.size = readLe32(h + 18);
    c.nameLength = static_cast<uint16_t>(readLe16(h + 26));
    // Data that is not stored, or whose size only a descriptor after it
    // gives, cannot be passed to a file as it is decoded.
    if (readLe16(h + 8) != 0 || (c.flags & kDataDescriptorFlag) || readLe32(h + 22) != c.size)
        return failed("an entry is not stored, as a solid archive's entries must be");
    // A longer name makes no file (its path reaches the path limit), and
    // holding it would let names fill the memory.
    if (c.nameLength > kZipNameLimit) return failed("an entry's name is longer than any path the installer writes");
    c.nameAt = static_cast<uint32_t>(r.names.size());
    r.names.resize(r.names.size() + c.nameLength);
    std::vector<unsigned char> extra(readLe16(h + 28));
    if (!take(r, reinterpret_cast<unsigned char*>(&r.names[c.nameAt]), c.nameLength) ||
        !take(r, extra.data(), extra.size()))
        return failed(nullptr);

    ZipEntry e;
    e.index = static_cast<int32_t>(r.records.size());
    e.name = shownName(r.names.data() + c.nameAt, c.nameLength);
    e.attributes = attributesFromExternal(r.attributes[r.records.size()]);
    FileTime dos = 0;
    if (!r.fs->dosDateTimeToFileTime(c.dosDate, c.dosTime, &dos)) dos = 0;
    const EntryTimes times = applyExtendedTimestamp(extra.data(), extra.size(), EntryTimes{dos, dos, dos});
    e.creationTime = times.creation;
    e.accessTime = times.access;
    e.modificationTime = times.modification;
    e.compressedSize = static_cast<int32_t>(c.size);
    e.uncompressedSize = static_cast<int32_t>(c.size);
    r.remaining = c.size;
    r.crcWanted = c.crc;
    r.dataOpen = true;
    r.records.push_back(c);
    return {kZipOk, e};
}

int32_t readSolidEntryData(SolidReader* reader, const EntrySink& sink) {
    SolidReader& r = *reader;
    if (!r.dataOpen) return kZipDataFailed;
    r.dataOpen = false;
    uLong crc = crc32(0, nullptr, 0);
    while (r.remaining > 0) {
        if (r.pos == r.end && !refill(r)) return kZipDataFailed;
        std::size_t n = r.end - r.pos;
        if (n > r.remaining) n = r.remaining;
        if (n > static_cast<std::size_t>(kDeliveryPiece)) n = kDeliveryPiece;
        const unsigned char* piece = r.out.get() + r.pos;
        crc = crc32(crc, piece, static_cast<uInt>(n));
        r.pos += n;
        r.decoded += n;
        r.remaining -= static_cast<uint32_t>(n);
        if (!sink(piece, static_cast<int32_t>(n))) return kZipDataFailed;
    }
    if (static_cast<uint32_t>(crc) == r.crcWanted) return kZipOk;
    r.why = "an entry's data does not match its CRC-32";
    return kZipDataFailed;
}

int32_t finishSolidStream(SolidReader* reader) {
    SolidReader& r = *reader;
    const auto differs = [&r] {
        r.why = "the archive's central directory differs from its entries or its index";
        return kZipDataFailed;
    };
    r.dataOpen = false;
    if (r.records.size() != r.entryCount || !skip(r, r.remaining)) return kZipDataFailed;
    r.remaining = 0;
    const uint64_t directoryAt = r.decoded;
    // Each central record says what its local header said, and its
    // attributes are those the entry was made with.
    unsigned char h[kCentralHeaderSize];
    std::string name;
    for (uint32_t i = 0; i < r.entryCount; ++i) {
        const LocalRecord& c = r.records[i];
        if (!take(r, h, kCentralHeaderSize)) return kZipDataFailed;
        if (readLe32(h) != kCentralHeaderSignature || readLe16(h + 8) != c.flags || readLe16(h + 10) != 0 ||
            readLe16(h + 12) != c.dosTime || readLe16(h + 14) != c.dosDate || readLe32(h + 16) != c.crc ||
            readLe32(h + 20) != c.size || readLe32(h + 24) != c.size || readLe16(h + 28) != c.nameLength ||
            readLe32(h + 38) != r.attributes[i] || readLe32(h + 42) != c.offset)
            return differs();
        name.resize(c.nameLength);
        if (!take(r, reinterpret_cast<unsigned char*>(name.data()), name.size())) return kZipDataFailed;
        if (name.compare(0, name.size(), r.names, c.nameAt, c.nameLength) != 0) return differs();
        if (!skip(r, std::size_t(readLe16(h + 30)) + readLe16(h + 32))) return kZipDataFailed;
    }
    unsigned char e[kEndSize];
    if (!take(r, e, kEndSize)) return kZipDataFailed;
    if (readLe32(e) != kEndSignature || readLe16(e + 8) != r.entryCount || readLe16(e + 10) != r.entryCount ||
        readLe32(e + 12) != r.decoded - kEndSize - directoryAt || readLe32(e + 16) != directoryAt ||
        readLe16(e + 20) != 0)
        return differs();
    // Decoding on to the frame's end checks its checksum; nothing may follow.
    while (!r.frameEnded) {
        if (r.pos != r.end) return fail(r, "the stream holds more than the archive"), kZipDataFailed;
        if (!refill(r)) {
            if (r.frameEnded && r.end == 0) break;
            return kZipDataFailed;
        }
    }
    if (r.pos != r.end || r.inBuffer.pos != r.inBuffer.size || r.inputAt != r.size) {
        r.why = "the stream holds more than the archive";
        return kZipDataFailed;
    }
    return kZipOk;
}

bool solidStartsLikeZip(SolidReader* reader) {
    SolidReader& r = *reader;
    constexpr std::size_t kStart = 32;
    while (r.end - r.pos < kStart)
        if (!decodeMore(r)) {
            // A whole stream of fewer bytes is no damage, only no ZIP.
            if (r.frameEnded) r.why = "";
            return false;
        }
    const unsigned char* start = r.out.get() + r.pos;
    return readLe32(start) == kLocalHeaderSignature && static_cast<int32_t>(readLe32(start + 24)) >= 1;
}

const char* solidFailure(const SolidReader* reader) { return reader ? reader->why : "the archive cannot be opened"; }

} // namespace onesetup
