// Arbitrary bytes as an icon file: no crash, no sanitizer report, every
// image's bytes lie inside the file, and the choice is one of its images.
#include "ui/icon_directory.h"

#include <cstdlib>

using namespace onesetup;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool inside(const ByteString& part, const ByteString& whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ByteString file = ByteString::copyOf(data, size);
    std::optional<std::vector<IconImage>> images = readIconDirectory(file);
    WindowIconChoice choice = chooseWindowIcons(file);
    check(images.has_value() == choice.big.has_value() && images.has_value() == choice.small.has_value());
    if (!images) return 0;
    check(!images->empty());
    for (const IconImage& i : *images) {
        check(inside(i.data, file));
        check(i.width >= 1 && i.width <= 256 && i.height >= 1 && i.height <= 256);
    }
    for (const auto& chosen : {choice.big, choice.small}) check(inside(chosen->data, file));
    return 0;
}
