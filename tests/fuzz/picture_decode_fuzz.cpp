// Arbitrary bytes through one cover-picture decoder (chosen at build time by
// ONESETUP_DECODER): no crash, no sanitizer report, and a decoded picture
// always holds exactly its kept part, inside the size limit.
#include "ui/picture.h"

#include <cstdlib>

using namespace onesetup;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ByteString bytes = ByteString::copyOf(data, size);
    // The cover panel's size, and a keep larger than any picture.
    for (int32_t keep : {0, 1}) {
        int32_t w = keep ? kMaxPictureSide : 94, h = keep ? kMaxPictureSide : 300;
        std::optional<Picture> p = ONESETUP_DECODER(bytes, w, h);
        if (!p) continue;
        check(p->width >= 1 && p->width <= kMaxPictureSide && p->height >= 1 && p->height <= kMaxPictureSide);
        check(p->keptWidth == std::min(p->width, w) && p->keptHeight == std::min(p->height, h));
        check(p->pixels.size() == static_cast<std::size_t>(p->keptWidth) * p->keptHeight);
    }
    return 0;
}
