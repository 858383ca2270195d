#include "solid_pack.h"

#include "worker_threads.h"
#include "zip_layout.h"

#include "archive/solid_archive.h"
#include "base/bytes.h"
#include "payload/tag_scan.h"

#include <libdeflate.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace onesetup::tools {

namespace {

constexpr int kDefaultLevel = 19;
constexpr int kBestLevel = 22;
constexpr std::size_t kEndSize = 22;

std::string zstdCompress(const unsigned char* data, std::size_t n, int level, int threads, std::string* out) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    if (!c) return "cannot start zstd";
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> keep(c, ZSTD_freeCCtx);
    const auto set = [c](ZSTD_cParameter p, int v) { return !ZSTD_isError(ZSTD_CCtx_setParameter(c, p, v)); };
    // The window the installer decodes with, however strong the level, and
    // a match finder whose tree spans all of it: level 19's own spans half
    // a 16 MiB window, which left the bench tree's stream 0.13 % larger in
    // the same time. It costs 64 MiB more per worker, as --best already
    // did; decoding is the same either way.
    if (!set(ZSTD_c_compressionLevel, level) || !set(ZSTD_c_windowLog, kSolidWindowLog) ||
        !set(ZSTD_c_chainLog, kSolidWindowLog + 1) || !set(ZSTD_c_checksumFlag, 1) || !set(ZSTD_c_contentSizeFlag, 1))
        return "cannot set zstd's parameters";
    // Workers where this zstd has them; a build without gives one thread.
    // zstd's output does not depend on their number, only on using them.
    set(ZSTD_c_nbWorkers, threads);
    out->resize(ZSTD_compressBound(n));
    const std::size_t got = ZSTD_compress2(c, out->data(), out->size(), data, n);
    if (ZSTD_isError(got)) return std::string("zstd: ") + ZSTD_getErrorName(got);
    out->resize(got);
    return {};
}

void appendLe(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool holdsTag(const std::string& v) {
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    return TagScanner::instance().scan(p, static_cast<int64_t>(v.size()), 0, static_cast<int64_t>(v.size()),
                                       [](int, int64_t) { return true; });
}

// A ready ZIP with every entry stored: deflated data inflated, each header
// otherwise as it was, no data descriptors.
std::string storedCopy(const ByteString& zip, std::string* out) {
    const ZipLayout layout = readZipLayout(zip);
    if (!layout.error.empty()) return "archive.solid: " + layout.error;
    const auto* z = reinterpret_cast<const unsigned char*>(zip.data());
    const std::size_t n = static_cast<std::size_t>(zip.size());
    std::string central;
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    std::vector<unsigned char> data;
    for (const ZipLayoutEntry& e : layout.entries) {
        const std::size_t at = e.localHeaderOffset;
        if (at + 30 > n) return "archive.solid: a local header lies outside the ZIP";
        const std::size_t dataAt = at + 30 + readLe16(z + at + 26) + readLe16(z + at + 28);
        if (dataAt + e.compressedSize > n) return "archive.solid: an entry's data lies outside the ZIP";
        const std::size_t newAt = out->size();
        std::string local(reinterpret_cast<const char*>(z + at), dataAt - at);
        auto* h = reinterpret_cast<unsigned char*>(local.data());
        const uint32_t crc = readLe32(z + e.centralOffset + 16);
        writeLe16(h + 6, static_cast<uint16_t>(readLe16(h + 6) & ~0x08u));
        writeLe16(h + 8, 0);
        writeLe32(h + 14, crc);
        writeLe32(h + 18, e.size);
        writeLe32(h + 22, e.size);
        *out += local;
        if (e.method == 0) {
            out->append(reinterpret_cast<const char*>(z + dataAt), e.size);
        } else {
            data.resize(e.size);
            std::size_t got = 0;
            if (libdeflate_deflate_decompress(inflater.get(), z + dataAt, e.compressedSize, data.data(), e.size, &got) !=
                    LIBDEFLATE_SUCCESS ||
                got != e.size)
                return "archive.solid: the entry " + shownName(e.name) + " cannot be inflated";
            out->append(reinterpret_cast<const char*>(data.data()), data.size());
        }
        const std::size_t recordLength = 46 + readLe16(z + e.centralOffset + 28) + readLe16(z + e.centralOffset + 30) +
                                         readLe16(z + e.centralOffset + 32);
        std::string record(reinterpret_cast<const char*>(z + e.centralOffset), recordLength);
        auto* c = reinterpret_cast<unsigned char*>(record.data());
        writeLe16(c + 8, static_cast<uint16_t>(readLe16(c + 8) & ~0x08u));
        writeLe16(c + 10, 0);
        writeLe32(c + 20, e.size);
        writeLe32(c + 42, static_cast<uint32_t>(newAt));
        central += record;
    }
    const std::size_t centralAt = out->size();
    *out += central;
    std::string end(22, '\0');
    auto* d = reinterpret_cast<unsigned char*>(end.data());
    writeLe32(d, 0x06054B50);
    writeLe16(d + 8, static_cast<uint16_t>(layout.entries.size()));
    writeLe16(d + 10, static_cast<uint16_t>(layout.entries.size()));
    writeLe32(d + 12, static_cast<uint32_t>(central.size()));
    writeLe32(d + 16, static_cast<uint32_t>(centralAt));
    *out += end;
    return {};
}

bool allStored(const ByteString& zip) {
    const ZipLayout layout = readZipLayout(zip);
    if (!layout.error.empty()) return false;
    for (const ZipLayoutEntry& e : layout.entries)
        if (e.method != 0 || (e.flags & 0x08)) return false;
    return true;
}

} // namespace

SolidPackResult packSolid(const ByteString& given, bool best, int threads) {
    SolidPackResult r;
    ByteString zip = given;
    if (!allStored(given)) {
        std::string stored;
        r.error = storedCopy(given, &stored);
        if (!r.error.empty()) return r;
        zip = ByteString::copyOf(stored.data(), stored.size());
    }
    const auto* z = reinterpret_cast<const unsigned char*>(zip.data());
    const std::size_t n = static_cast<std::size_t>(zip.size());
    if (n < kEndSize || readLe32(z + n - kEndSize) != 0x06054B50 || readLe16(z + n - 2) != 0) {
        r.error = "archive.solid: the archive has no plain end record";
        return r;
    }
    const uint32_t count = readLe16(z + n - kEndSize + 10);
    const uint32_t directorySize = readLe32(z + n - kEndSize + 12);
    const uint32_t directoryAt = readLe32(z + n - kEndSize + 16);
    if (static_cast<uint64_t>(directoryAt) + directorySize + kEndSize != n) {
        r.error = "archive.solid: the archive's directory does not end where its end record begins";
        return r;
    }
    // The index carries what a local header lacks: each entry's external
    // attributes, in directory order.
    std::string attributes;
    for (std::size_t at = directoryAt, i = 0; i < count; ++i) {
        if (at + 46 > directoryAt + directorySize || readLe32(z + at) != 0x02014B50) {
            r.error = "archive.solid: the archive's directory holds fewer records than its end record counts";
            return r;
        }
        appendLe(attributes, readLe32(z + at + 38), 4);
        at += 46 + readLe16(z + at + 28) + readLe16(z + at + 30) + readLe16(z + at + 32);
    }
    if (threads <= 0) threads = processorCount();
    // A frame whose bytes happen to hold a payload tag would cut the payload
    // apart; a level lower gives other bytes.
    const int first = best ? kBestLevel : kDefaultLevel;
    for (int level = first; level > first - 4; --level) {
        std::string index, frame;
        r.error = zstdCompress(reinterpret_cast<const unsigned char*>(attributes.data()), attributes.size(), level, 1, &index);
        if (r.error.empty()) r.error = zstdCompress(z, n, level, threads, &frame);
        if (!r.error.empty()) return r;
        std::string v;
        v.reserve(kSolidIndexHeaderSize + index.size() + frame.size());
        appendLe(v, kSolidIndexMagic, 4);
        appendLe(v, static_cast<uint32_t>(kSolidIndexHeaderSize - 8 + index.size()), 4);
        v += "OSSA";
        appendLe(v, kSolidIndexVersion, 2);
        appendLe(v, 0, 2);
        appendLe(v, count, 4);
        appendLe(v, static_cast<uint32_t>(attributes.size()), 4);
        v += index;
        v += frame;
        if (holdsTag(v)) continue;
        r.value = ByteString::copyOf(reinterpret_cast<const unsigned char*>(v.data()), static_cast<int32_t>(v.size()));
        r.level = level;
        return r;
    }
    r.error = "archive.solid: every zstd level tried holds the bytes of a payload tag; pack without solid";
    return r;
}

ByteString unpackSolid(const ByteString& value, std::string* error) {
    const auto* v = reinterpret_cast<const unsigned char*>(value.data());
    const std::size_t n = static_cast<std::size_t>(value.size());
    if (!looksSolid(v, static_cast<int64_t>(n))) {
        *error = "no solid archive";
        return {};
    }
    const std::size_t frameAt = 8 + static_cast<std::size_t>(readLe32(v + 4));
    if (frameAt >= n) {
        *error = "the solid archive ends in its index";
        return {};
    }
    const unsigned long long size = ZSTD_getFrameContentSize(v + frameAt, n - frameAt);
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > 0xFFFFFFFFull) {
        *error = "the solid archive's frame names no size";
        return {};
    }
    std::vector<unsigned char> out(static_cast<std::size_t>(size));
    const std::size_t got = ZSTD_decompress(out.data(), out.size(), v + frameAt, n - frameAt);
    if (ZSTD_isError(got) || got != out.size()) {
        *error = "the solid archive's frame cannot be decoded";
        return {};
    }
    return ByteString::copyOf(out.data(), static_cast<int32_t>(out.size()));
}

} // namespace onesetup::tools
