// Compressing a file for the archive so that no payload tag stands in what
// the archive holds: the archive goes into the payload as it is, and the
// installer would cut the payload apart at such a tag.
#pragma once

#include "byte_buffer.h"

#include "base/text.h"

#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace onesetup::tools {

struct TagFreeDeflate {
    std::vector<unsigned char> data;  // raw deflate bytes when `deflated`
    uint32_t crc = 0;                 // CRC-32 of the source
    bool deflated = false;            // false: the source is stored as it is
};

// Deflated when that makes the file smaller or when its own bytes hold a tag;
// stored otherwise. Deflated data never holds a tag.
TagFreeDeflate deflateAvoidingTags(const ByteString& source, libdeflate_compressor* compressor);

// The same, with the deflate data written into `out`, which grows as the
// compressor needs and is best kept across files; out.size() is the data's
// size when deflated.
struct DeflateOutcome {
    uint32_t crc = 0;
    bool deflated = false;
};
DeflateOutcome deflateAvoidingTagsInto(const unsigned char* source, std::size_t n, libdeflate_compressor* compressor,
                                       ByteBuffer& out);

} // namespace onesetup::tools
