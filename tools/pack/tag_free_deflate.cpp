#include "tag_free_deflate.h"

#include "payload/tag_scan.h"

#include <libdeflate.h>
#include <zlib.h>

namespace onesetup::tools {

namespace {

// Fixed codes keep the matches, but zlib still stores a block that would
// come out no smaller, so this can leave a tag in place.
std::vector<unsigned char> deflateWithFixedCodes(const unsigned char* in, std::size_t n) {
    z_stream z{};
    std::vector<unsigned char> out;
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_FIXED) != Z_OK) return out;
    out.resize(deflateBound(&z, static_cast<uLong>(n)));
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = static_cast<uInt>(n);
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
std::vector<unsigned char> deflateAsLiterals(const unsigned char* in, std::size_t n) {
    std::vector<unsigned char> out;
    out.reserve(n * 9 / 8 + 8);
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
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t b = in[i];
        if (b < 144) putCode(0x30 + b, 8);
        else putCode(0x190 + (b - 144), 9);
    }
    putCode(0, 7);  // end of block
    if (count > 0) out.push_back(static_cast<unsigned char>(bits));
    return out;
}

bool holdsTag(const unsigned char* p, std::size_t n) { return findPayloadTag(p, static_cast<int64_t>(n)) >= 0; }

} // namespace

DeflateOutcome deflateAvoidingTagsInto(const unsigned char* source, std::size_t n, libdeflate_compressor* compressor,
                                       ByteBuffer& out) {
    DeflateOutcome d;
    out.setSize(0);
    d.crc = libdeflate_crc32(0, source, n);
    if (n == 0) return d;
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, n);
    out.makeRoom(bound);
    const std::size_t size = libdeflate_deflate_compress(compressor, source, n, out.data(), bound);
    out.setSize(size);
    // Incompressible files are stored, unless their bytes hold a payload
    // tag: stored, the tag would stand in the installer's payload as it is.
    const bool sourceHoldsTag = holdsTag(source, n);
    d.deflated = size > 0 && (size < n || sourceHoldsTag);
    if (!d.deflated) { out.setSize(0); return d; }
    // Deflate may keep short or random stretches as stored blocks, tag and
    // all: then fixed codes, and literals where even those store a block.
    if (holdsTag(out.data(), out.size())) {
        std::vector<unsigned char> fixed = deflateWithFixedCodes(source, n);
        if (holdsTag(fixed.data(), fixed.size())) fixed = deflateAsLiterals(source, n);
        out.assign(fixed.data(), fixed.size());
    }
    return d;
}

TagFreeDeflate deflateAvoidingTags(const ByteString& source, libdeflate_compressor* compressor) {
    ByteBuffer out;
    DeflateOutcome o = deflateAvoidingTagsInto(source.data(), static_cast<std::size_t>(source.size()), compressor, out);
    TagFreeDeflate d;
    d.crc = o.crc;
    d.deflated = o.deflated;
    if (o.deflated) d.data.assign(out.data(), out.data() + out.size());
    return d;
}

} // namespace onesetup::tools
