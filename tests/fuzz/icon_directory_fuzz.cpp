// Arbitrary bytes as an icon file: no crash, no sanitizer report, every
// image is the one its directory entry describes, and each choice is one of
// the file's images.
#include "ui/icon_directory.h"

#include <cstdlib>

using namespace onesetup;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A directory entry as the file states it, read here apart from the code
// under test.
struct Entry {
    uint8_t width, height, colours;
    uint32_t size, offset;
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

Entry entryOf(const ByteString& file, std::size_t index) {
    const uint8_t* e = file.data() + 6 + 16 * index;
    return {e[0], e[1], e[2], le32(e + 8), le32(e + 12)};
}

// The image holds the entry's sizes and exactly the entry's bytes, or no
// bytes where the entry points outside the file.
bool describes(const IconImage& image, const Entry& e, const ByteString& file) {
    if (image.widthByte != e.width || image.colourCount != e.colours) return false;
    if (image.width != (e.width ? e.width : 256) || image.height != (e.height ? e.height : 256)) return false;
    const bool inside = e.size > 0 && static_cast<uint64_t>(e.offset) + e.size <= static_cast<uint64_t>(file.size());
    if (!inside) return image.data.empty();
    return image.data.data() == file.data() + e.offset && static_cast<uint32_t>(image.data.size()) == e.size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ByteString file = ByteString::copyOf(data, size);
    std::optional<std::vector<IconImage>> images = readIconDirectory(file);
    WindowIconChoice choice = chooseWindowIcons(file);
    check(images.has_value() == choice.big.has_value() && images.has_value() == choice.small.has_value());
    if (!images) return 0;
    check(size >= 6);
    const std::size_t count = data[4] | data[5] << 8;
    check(size >= 6 + 16 * count && images->size() == count);
    for (std::size_t i = 0; i < count; ++i) check(describes((*images)[i], entryOf(file, i), file));
    for (const auto& chosen : {choice.big, choice.small}) {
        bool oneOfThem = false;
        for (std::size_t i = 0; i < count && !oneOfThem; ++i) oneOfThem = describes(*chosen, entryOf(file, i), file);
        check(oneOfThem);
    }
    return 0;
}
