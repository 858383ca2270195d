#include "archive/raw_inflate.h"

#include <zlib.h>

#include <string>

namespace onesetup {

ByteString inflateWhole(const ByteString& deflated, int64_t size) {
    if (size <= 0 || size >= (int64_t(1) << 31) || deflated.empty()) return {};
    std::string out(static_cast<std::size_t>(size) + 1, '\0');  // one more: a longer stream shows
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    z.next_in = const_cast<Bytef*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const uint64_t made = z.total_out;
    const bool whole = result == Z_STREAM_END && z.avail_in == 0 && made == static_cast<uint64_t>(size);
    inflateEnd(&z);
    if (!whole) return {};
    out.resize(static_cast<std::size_t>(size));
    return ByteString::adopt(std::move(out));
}

} // namespace onesetup
