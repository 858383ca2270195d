#include "tag_free_deflate.h"

#include "payload/tag_scan.h"

#include <libdeflate.h>
#include <zlib.h>

namespace onesetup::tools {

namespace {

// Fixed codes keep the matches, but zlib still stores a block that would
// come out no smaller, so this can leave a tag in place.
std::vector<unsigned char> deflateWithFixedCodes(const ByteString& in) {
    z_stream z{};
    std::vector<unsigned char> out;
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_FIXED) != Z_OK) return out;
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One final block of fixed-code literals, a byte each: nothing is stored,
// so no stretch of the file stands in the output as it is. About 6% larger
// than the file itself; the last resort.
std::vector<unsigned char> deflateAsLiterals(const ByteString& in) {
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(in.size()) * 9 / 8 + 8);
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {
        bits |= static_cast<uint64_t>(value) << count;
        count += n;
        for (; count >= 8; count -= 8, bits >>= 8) out.push_back(static_cast<unsigned char>(bits));
    };
    // Huffman codes go out from their highest bit.
    auto putCode = [&](uint32_t code, int n) {
        uint32_t reversed = 0;
        for (int i = 0; i < n; ++i) reversed |= ((code >> i) & 1u) << (n - 1 - i);
        put(reversed, n);
    };
    put(1, 1);  // the final block
    put(1, 2);  // fixed codes
    for (int64_t i = 0; i < in.size(); ++i) {
        const uint32_t b = in.data()[i];
        if (b < 144) putCode(0x30 + b, 8);
        else putCode(0x190 + (b - 144), 9);
    }
    putCode(0, 7);  // end of block
    if (count > 0) out.push_back(static_cast<unsigned char>(bits));
    return out;
}

bool holdsTag(const std::vector<unsigned char>& data) {
    return findPayloadTag(data.data(), static_cast<int64_t>(data.size())) >= 0;
}

} // namespace

TagFreeDeflate deflateAvoidingTags(const ByteString& source, libdeflate_compressor* compressor) {
    TagFreeDeflate d;
    const std::size_t n = static_cast<std::size_t>(source.size());
    d.crc = libdeflate_crc32(0, source.data(), n);
    if (n == 0) return d;
    d.data.resize(libdeflate_deflate_compress_bound(compressor, n));
    std::size_t out = libdeflate_deflate_compress(compressor, source.data(), n, d.data.data(), d.data.size());
    d.data.resize(out);
    // Incompressible files are stored, unless their bytes hold a payload
    // tag: stored, the tag would stand in the installer's payload as it is.
    const bool sourceHoldsTag = findPayloadTag(source.data(), source.size()) >= 0;
    d.deflated = out > 0 && (out < n || sourceHoldsTag);
    if (!d.deflated) d.data = {};
    // Deflate may keep short or random stretches as stored blocks, tag and
    // all: then fixed codes, and literals where even those store a block.
    if (d.deflated && holdsTag(d.data)) d.data = deflateWithFixedCodes(source);
    if (d.deflated && holdsTag(d.data)) d.data = deflateAsLiterals(source);
    return d;
}

} // namespace onesetup::tools
