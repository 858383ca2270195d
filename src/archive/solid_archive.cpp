#include "archive/solid_archive.h"

#include "archive/entry_fields.h"
#include "base/bytes.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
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
// A directory larger than this is refused rather than held: it stays in
// memory while the stream is read, and 16 MiB names 65,534 entries of
// long names.
constexpr uint32_t kMaxDirectory = 16u << 20;
// Compressed bytes are read in pieces of this size; decoded ones wait in a
// buffer of the decoder's block size, the largest piece it hands over.
constexpr int32_t kInputPiece = 256 << 10;
constexpr std::size_t kDecodedBuffer = 128 << 10;
constexpr int32_t kDeliveryPiece = 65536;

struct CentralRecord {
    uint32_t offset = 0;  // of the record in the directory
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t localOffset = 0;
    uint32_t external = 0;
    uint16_t dosTime = 0, dosDate = 0;
    uint16_t nameLength = 0;
};

} // namespace

struct SolidReader {
    FileSystem* fs = nullptr;
    SolidInput input;
    int64_t size = 0;
    ZSTD_DCtx* dctx = nullptr;
    uint32_t entryCount = 0;
    std::vector<unsigned char> directory;
    std::vector<CentralRecord> records;  // the sound ones, in order
    bool counted = false;

    // The compressed side.
    int64_t inputAt = 0;  // the next byte of the value to read
    std::unique_ptr<unsigned char[]> in{new unsigned char[kInputPiece]};
    ZSTD_inBuffer inBuffer{nullptr, 0, 0};
    bool frameEnded = false;

    // The decoded side: bytes [pos, end) wait; `decoded` counts all handed out.
    std::unique_ptr<unsigned char[]> out{new unsigned char[kDecodedBuffer]};
    std::size_t pos = 0, end = 0;
    uint64_t decoded = 0;

    uint32_t next = 0;       // the entry nextSolidEntry gives next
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
        if (ZSTD_isError(ret)) return fail(r, "the stream is damaged");
        r.end += o.pos;
        if (ret == 0) r.frameEnded = true;
        // All input given, and neither any taken nor any output made: cut short.
        if (o.pos == 0 && r.inBuffer.pos == taken && !r.frameEnded && r.inputAt >= r.size &&
            r.inBuffer.pos == r.inBuffer.size)
            return fail(r, "the stream is cut short");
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

// The central records of the index, each held to what the stream can be
// read by: stored, its sizes in its headers, wholly inside the directory.
void countRecords(SolidReader& r) {
    r.counted = true;
    const unsigned char* d = r.directory.data();
    const std::size_t length = r.directory.size();
    std::size_t at = 0;
    for (uint32_t i = 0; i < r.entryCount; ++i) {
        if (length - at < kCentralHeaderSize) return;
        const unsigned char* h = d + at;
        if (readLe32(h) != kCentralHeaderSignature) return;
        if (readLe16(h + 10) != 0 || (readLe16(h + 8) & kDataDescriptorFlag)) return;
        if (readLe32(h + 20) != readLe32(h + 24)) return;
        const std::size_t variable = std::size_t(readLe16(h + 28)) + readLe16(h + 30) + readLe16(h + 32);
        if (length - at - kCentralHeaderSize < variable) return;
        CentralRecord c;
        c.offset = static_cast<uint32_t>(at);
        c.dosTime = static_cast<uint16_t>(readLe16(h + 12));
        c.dosDate = static_cast<uint16_t>(readLe16(h + 14));
        c.crc = readLe32(h + 16);
        c.size = readLe32(h + 24);
        c.nameLength = static_cast<uint16_t>(readLe16(h + 28));
        c.external = readLe32(h + 38);
        c.localOffset = readLe32(h + 42);
        r.records.push_back(c);
        at += kCentralHeaderSize + variable;
    }
}

// The name as the ZIP reader keeps it: up to a NUL, cut at the name limit.
Text recordName(const SolidReader& r, const CentralRecord& c) {
    const char* name = reinterpret_cast<const char*>(r.directory.data() + c.offset + kCentralHeaderSize);
    std::size_t n = c.nameLength < static_cast<uint32_t>(kZipNameLimit) ? c.nameLength : kZipNameLimit;
    const void* nul = std::memchr(name, 0, n);
    if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - name);
    return Text(std::string(name, n));
}

} // namespace

bool looksSolid(const unsigned char* s, int64_t n) {
    return n >= kSolidIndexHeaderSize && readLe32(s) == kSolidIndexMagic && std::memcmp(s + 8, "OSSA", 4) == 0 &&
           readLe16(s + 12) == 1;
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
    if (size < kSolidIndexHeaderSize || r.input(0, h, kSolidIndexHeaderSize) != kSolidIndexHeaderSize ||
        !looksSolid(h, kSolidIndexHeaderSize))
        return {nullptr, kZipOpenFailed};
    const uint32_t indexLength = readLe32(h + 4);
    r.entryCount = readLe32(h + 16);
    const uint32_t directoryLength = readLe32(h + 20);
    const uint32_t packedLength = indexLength - (kSolidIndexHeaderSize - 8);
    if (indexLength < kSolidIndexHeaderSize - 8 || static_cast<int64_t>(indexLength) + 8 > size ||
        directoryLength > kMaxDirectory || packedLength > kMaxDirectory)
        return {nullptr, kZipOpenFailed};
    std::vector<unsigned char> packed(packedLength);
    if (packedLength > 0 && r.input(kSolidIndexHeaderSize, packed.data(), static_cast<int32_t>(packedLength)) !=
                                static_cast<int32_t>(packedLength))
        return {nullptr, kZipOpenFailed};
    // The directory's frame names its size, and it must be the size the
    // index gives: one whole frame, nothing after it.
    if (ZSTD_findFrameCompressedSize(packed.data(), packed.size()) != packed.size() ||
        ZSTD_getFrameContentSize(packed.data(), packed.size()) != directoryLength)
        return {nullptr, kZipOpenFailed};
    r.directory.resize(directoryLength);
    const std::size_t got = ZSTD_decompressDCtx(r.dctx, r.directory.data(), r.directory.size(), packed.data(), packed.size());
    if (ZSTD_isError(got) || got != directoryLength) return {nullptr, kZipOpenFailed};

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

uint32_t countSolidEntries(SolidReader* reader) {
    if (!reader->counted) countRecords(*reader);
    return static_cast<uint32_t>(reader->records.size());
}

ZipEntryResult nextSolidEntry(SolidReader* reader) {
    SolidReader& r = *reader;
    countSolidEntries(reader);
    if (r.next >= r.records.size()) return {kZipBadArgument, {}};
    // What nobody took of the entry before is passed over.
    r.dataOpen = false;
    if (!skip(r, r.remaining)) return {kZipDataFailed, {}};
    r.remaining = 0;
    const CentralRecord& c = r.records[r.next];
    if (r.decoded != c.localOffset) return {kZipBadHeader, {}};
    unsigned char h[kLocalHeaderSize];
    if (!take(r, h, kLocalHeaderSize)) return {kZipDataFailed, {}};
    if (readLe32(h) != kLocalHeaderSignature || readLe16(h + 8) != 0 || (readLe16(h + 6) & kDataDescriptorFlag) ||
        readLe32(h + 14) != c.crc || readLe32(h + 18) != c.size || readLe32(h + 22) != c.size ||
        readLe16(h + 26) != c.nameLength)
        return {kZipBadHeader, {}};
    std::vector<unsigned char> extra(readLe16(h + 28));
    if (!skip(r, c.nameLength) || !take(r, extra.data(), extra.size())) return {kZipDataFailed, {}};

    ZipEntry e;
    e.index = static_cast<int32_t>(r.next);
    e.name = recordName(r, c);
    e.attributes = attributesFromExternal(c.external);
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
    ++r.next;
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
    return static_cast<uint32_t>(crc) == r.crcWanted ? kZipOk : kZipDataFailed;
}

int32_t finishSolidStream(SolidReader* reader) {
    SolidReader& r = *reader;
    r.dataOpen = false;
    if (!skip(r, r.remaining)) return kZipDataFailed;
    r.remaining = 0;
    const uint64_t directoryAt = r.decoded;
    // The directory the stream ends with is the one the index holds.
    std::vector<unsigned char> tail(r.directory.size() + kEndSize);
    if (!take(r, tail.data(), tail.size())) return kZipDataFailed;
    const unsigned char* e = tail.data() + r.directory.size();
    const bool sameDirectory =
        r.directory.empty() || std::memcmp(tail.data(), r.directory.data(), r.directory.size()) == 0;
    if (!sameDirectory || readLe32(e) != kEndSignature ||
        readLe16(e + 8) != (r.entryCount & 0xFFFF) || readLe16(e + 10) != (r.entryCount & 0xFFFF) ||
        readLe32(e + 12) != r.directory.size() || readLe32(e + 16) != directoryAt || readLe16(e + 20) != 0) {
        r.why = "the archive's end differs from its index";
        return kZipDataFailed;
    }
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
        if (!decodeMore(r)) return false;
    const unsigned char* start = r.out.get() + r.pos;
    return readLe32(start) == kLocalHeaderSignature && static_cast<int32_t>(readLe32(start + 24)) >= 1;
}

int32_t endSolidList(SolidReader* reader) {
    countSolidEntries(reader);
    if (reader->records.size() < reader->entryCount || reader->next < reader->records.size()) return kZipOk;
    return finishSolidStream(reader);
}

const char* solidFailure(const SolidReader* reader) { return reader ? reader->why : "the archive cannot be opened"; }

} // namespace onesetup
