#include "memory_zip.h"

#include "file_io.h"

#include "base/bytes.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace onesetup::tools {

namespace {

constexpr uint32_t kLocalHeaderMagic = 0x04034b50, kCentralHeaderMagic = 0x02014b50, kEndMagic = 0x06054b50;
constexpr std::size_t kLocalHeaderSize = 30, kCentralHeaderSize = 46, kEndSize = 22;
// Version 2.0 made and needed: deflate, folders, no Zip64.
constexpr uint16_t kVersion = 20;
constexpr uint16_t kStored = 0, kDeflated = Z_DEFLATED;

// The archive as it grows: reserved up front for all it can come to, and
// never cleared, so each byte is written once, by the copy that puts it
// there (or by zlib itself, for a streamed file).
struct MemoryFile {
    ByteBuffer bytes;
    std::size_t end = 0;
};

void makeRoom(MemoryFile& f, std::size_t n) {
    if (n <= f.bytes.capacity()) return;
    ByteBuffer bigger;
    bigger.makeRoom(std::max(n, 2 * f.bytes.capacity()));
    preferLargePages(bigger.data(), bigger.capacity());
    if (f.end) std::memcpy(bigger.data(), f.bytes.data(), f.end);
    f.bytes = std::move(bigger);
}

void append(MemoryFile& f, const void* p, std::size_t n) {
    makeRoom(f, f.end + n);
    if (n) std::memcpy(f.bytes.data() + f.end, p, n);
    f.end += n;
}

// "UT" extra field with the modification time, the same in both headers.
std::string utExtra(uint32_t mtime) {
    std::string e = {'U', 'T', 5, 0, 1};
    for (int i = 0; i < 4; ++i) e += static_cast<char>((mtime >> (8 * i)) & 0xFF);
    return e;
}

// The general purpose flag's deflate option bits, set from the level asked
// for whatever the entry's method, as zip tools have always written them.
uint16_t levelFlags(int level) {
    if (level == 8 || level == 9) return 2;
    if (level == 2) return 4;
    if (level == 1) return 6;
    return 0;
}

struct StreamedData {
    std::string error;
    uint32_t crc = 0;
    bool text = false;  // zlib judged the data text
};

// Deflated by zlib straight into the archive while read. Read, not mapped:
// a mapped file cut short by someone else while it is packed would end the
// tool with SIGBUS instead of a message.
StreamedData deflateStreamed(MemoryFile& f, const AppEntry& e, int level) {
    StreamedData s;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        s.error = "cannot start deflating";
        return s;
    }
    auto run = [&](int flush) {
        int r = Z_OK;
        do {
            makeRoom(f, f.end + (64 << 10));
            const std::size_t room = std::min<std::size_t>(f.bytes.capacity() - f.end, 1u << 30);
            z.next_out = f.bytes.data() + f.end;
            z.avail_out = static_cast<uInt>(room);
            r = deflate(&z, flush);
            f.end += room - z.avail_out;
        } while (r == Z_OK && (flush == Z_FINISH || z.avail_in > 0));
        return r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR;
    };
    PiecesRead r = readInPieces(utf8Path(e.source), e.size, [&](const unsigned char* p, std::size_t n) {
        s.crc = libdeflate_crc32(s.crc, p, n);
        z.next_in = const_cast<unsigned char*>(p);
        z.avail_in = static_cast<uInt>(n);
        return run(Z_NO_FLUSH) ? std::string() : std::string("cannot write the archive");
    });
    if (!r.error.empty()) s.error = r.bytes == 0 ? unreadWhilePacking(e, r.error) : r.error;
    else if (r.bytes != e.size) s.error = changedWhilePacking(e, r.bytes);
    else if (!run(Z_FINISH)) s.error = "cannot write the archive";
    s.text = z.data_type == Z_TEXT;
    deflateEnd(&z);
    return s;
}

// A file too large to hold, stored as it is read.
StreamedData storeStreamed(MemoryFile& f, const AppEntry& e) {
    StreamedData s;
    PiecesRead r = readInPieces(utf8Path(e.source), e.size, [&](const unsigned char* p, std::size_t n) {
        s.crc = libdeflate_crc32(s.crc, p, n);
        append(f, p, n);
        return std::string();
    });
    if (!r.error.empty()) s.error = r.bytes == 0 ? unreadWhilePacking(e, r.error) : r.error;
    else if (r.bytes != e.size) s.error = changedWhilePacking(e, r.bytes);
    return s;
}

} // namespace

struct MemoryZipWriter::State {
    MemoryFile file;
    std::string central;
    std::size_t entries = 0;
};

MemoryZipWriter::MemoryZipWriter(std::size_t expectedSize) : state_(new State) {
    state_->file.bytes.makeRoom(expectedSize);
    preferLargePages(state_->file.bytes.data(), expectedSize);
}

MemoryZipWriter::~MemoryZipWriter() = default;

bool MemoryZipWriter::ok() const { return true; }

// The headers are written here rather than through a ZIP library so that a
// file's bytes go from where the worker left them into the archive in one
// copy, with the CRC-32 the worker computed.
std::string MemoryZipWriter::add(const AppEntry& e, const CompressedFile& c, int level) {
    MemoryFile& f = state_->file;
    const std::string extra = utExtra(e.mtime);
    const uint16_t method = e.folder() || (!c.deflated && !c.streamed) || level == 0 ? kStored : kDeflated;
    // zlib, which deflates the streamed files, stops at 9 where libdeflate
    // goes on to 12.
    const uint16_t flags = levelFlags(std::min(level, 9));
    const std::size_t localAt = f.end;
    unsigned char header[kLocalHeaderSize] = {};
    writeLe32(header, kLocalHeaderMagic);
    writeLe16(header + 4, kVersion);
    writeLe16(header + 6, flags);
    writeLe16(header + 8, method);
    writeLe32(header + 10, e.dosTime);
    writeLe16(header + 26, static_cast<uint16_t>(e.name.size()));
    writeLe16(header + 28, static_cast<uint16_t>(extra.size()));
    append(f, header, sizeof header);
    append(f, e.name.data(), e.name.size());
    append(f, extra.data(), extra.size());

    const std::size_t dataAt = f.end;
    uint32_t crc = c.crc;
    bool text = false;
    if (c.streamed) {
        StreamedData s = level == 0 ? storeStreamed(f, e) : deflateStreamed(f, e, std::min(level, 9));
        if (!s.error.empty()) return s.error + " (" + e.shownName + ")";
        crc = s.crc;
        text = s.text;
    } else {
        append(f, c.bytes.data(), c.bytes.size());
    }
    const uint32_t size = e.folder() ? 0 : static_cast<uint32_t>(e.size);
    const uint32_t compressedSize = static_cast<uint32_t>(f.end - dataAt);
    unsigned char* local = f.bytes.data() + localAt;
    writeLe32(local + 14, crc);
    writeLe32(local + 18, compressedSize);
    writeLe32(local + 22, size);

    unsigned char record[kCentralHeaderSize] = {};
    writeLe32(record, kCentralHeaderMagic);
    writeLe16(record + 4, kVersion);
    writeLe16(record + 6, kVersion);
    writeLe16(record + 8, flags);
    writeLe16(record + 10, method);
    writeLe32(record + 12, e.dosTime);
    writeLe32(record + 16, crc);
    writeLe32(record + 20, compressedSize);
    writeLe32(record + 24, size);
    writeLe16(record + 28, static_cast<uint16_t>(e.name.size()));
    writeLe16(record + 30, static_cast<uint16_t>(extra.size()));
    writeLe16(record + 36, text ? 1 : 0);  // the internal attributes' text bit
    writeLe32(record + 38, e.attributes);
    writeLe32(record + 42, static_cast<uint32_t>(localAt));
    std::string& central = state_->central;
    central.append(reinterpret_cast<const char*>(record), sizeof record);
    central += e.name;
    central += extra;
    ++state_->entries;
    return {};
}

std::string MemoryZipWriter::finish() {
    MemoryFile& f = state_->file;
    const std::size_t centralAt = f.end;
    append(f, state_->central.data(), state_->central.size());
    unsigned char end[kEndSize] = {};
    writeLe32(end, kEndMagic);
    const uint16_t count = static_cast<uint16_t>(std::min<std::size_t>(state_->entries, 0xFFFF));
    writeLe16(end + 8, count);
    writeLe16(end + 10, count);
    writeLe32(end + 12, static_cast<uint32_t>(state_->central.size()));
    writeLe32(end + 16, static_cast<uint32_t>(centralAt));
    append(f, end, sizeof end);
    state_->central = std::string();
    return {};
}

ByteString MemoryZipWriter::bytes() {
    MemoryFile& f = state_->file;
    std::shared_ptr<const void> keep(f.bytes.release(), [](const void* p) { delete[] static_cast<const unsigned char*>(p); });
    const int32_t size = static_cast<int32_t>(f.end);
    f = MemoryFile();
    return ByteString::viewOf(keep.get(), size, keep);
}

} // namespace onesetup::tools
