/*
 * Builds solid archives in memory: a skippable zstd frame holding the index, then the ZIP in a
 * zstd frame of its own. The index content comes from the ZIP's own end record and central
 * directory. It is packed with default settings, so the caller's frame settings bend only the
 * ZIP's frame.
 */
#include "solid_builder.h"

#include "zip_builder.h"

#include <zstd.h>

#include <cstdint>

namespace onesetup::test {

namespace {

uint32_t readLe(const std::string& s, std::size_t at, int bytes) {
    uint32_t v = 0;
    // Starts at the highest byte: 50 4B gives 0x4B, then 0x4B50. The cast keeps bytes from 0x80 up
    // from sign-extending.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

} // namespace

std::string zstdFrame(const std::string& bytes, const SolidFrame& f) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, f.level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, f.windowLog);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, f.checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, f.contentSize ? 1 : 0);
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    std::size_t n;
    if (f.contentSize) {
        n = ZSTD_compress2(c, out.data(), out.size(), bytes.data(), bytes.size());
    } else {
        // Streamed without a pledged size, the frame names none.
        ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        while (ZSTD_compressStream2(c, &o, &in, ZSTD_e_end) != 0) {}
        n = o.pos;
    }
    ZSTD_freeCCtx(c);
    // A compression error yields an empty string.
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

std::string wrapSolid(const std::string& zip, const SolidFrame& frame, int indexVersion) {
    uint32_t count = 0;
    std::string directory, attributes;
    const std::size_t n = zip.size();
    // Looks only at the last 22 bytes, so a ZIP with a trailing comment gets an empty index.
    if (n >= 22 && readLe(zip, n - 22, 4) == 0x06054B50) {
        count = readLe(zip, n - 22 + 10, 2);
        const uint32_t size = readLe(zip, n - 22 + 12, 4), at = readLe(zip, n - 22 + 16, 4);
        // The 64-bit sum cannot wrap; a directory out of range stays empty while the count is
        // kept.
        if (static_cast<uint64_t>(at) + size <= n) directory = zip.substr(at, size);
        // Each record's external attributes, for as many as the directory holds.
        for (std::size_t r = 0; attributes.size() < 4 * count && r + 46 <= directory.size();
             r += 46 + readLe(directory, r + 28, 2) + readLe(directory, r + 30, 2) + readLe(directory, r + 32, 2))
            attributes += le32(readLe(directory, r + 38, 4));
    }
    const std::string held = indexVersion == 1 ? directory : attributes;
    const std::string packed = zstdFrame(held);
    // The length covers 16 fixed bytes (4 + 2 + 2 + 4 + 4) and the packed index, so the ZIP's
    // frame starts at 8 plus it.
    return le32(0x184D2A5E) + le32(static_cast<uint32_t>(16 + packed.size())) + "OSSA" +
           le16(static_cast<uint16_t>(indexVersion)) + le16(0) + le32(count) + le32(static_cast<uint32_t>(held.size())) +
           packed + zstdFrame(zip, frame);
}

} // namespace onesetup::test
