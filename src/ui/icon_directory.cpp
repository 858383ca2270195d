/*
 * Reads the image table of an icon file and picks a window's 32 and 16 pixel icons from it.
 * readIconDirectory checks the header and table before entryAt reads any entry. At kBaseDpi an
 * exact width is sought, at other values the width nearest the scaled size. Both searches fall
 * back on the last image, which exists because an empty directory is refused.
 */
#include "ui/icon_directory.h"

#include "base/bytes.h"
#include "ui/window_layout.h"

#include <cstdlib>

namespace onesetup {

namespace {

constexpr int32_t kHeaderSize = 6;
constexpr int32_t kEntrySize = 16;


IconImage entryAt(const ByteString& file, int32_t index) {
    const unsigned char* e = file.data() + kHeaderSize + index * kEntrySize;
    IconImage image;
    image.widthByte = e[0];
    // The width is stored in one byte, where 0 stands for 256; widthByte keeps the raw value for
    // the exact match.
    image.width = e[0] ? e[0] : 256;
    image.height = e[1] ? e[1] : 256;
    image.colourCount = e[2];
    uint32_t size = readLe32(e + 8);
    uint32_t offset = readLe32(e + 12);
    // The sum needs 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 and pass the
    // test. An entry that fails it stays in the list without data.
    uint64_t end = static_cast<uint64_t>(offset) + size;
    if (size > 0 && end <= static_cast<uint64_t>(file.size()))
        image.data = file.slice(static_cast<int32_t>(offset), static_cast<int32_t>(size));
    return image;
}

std::optional<IconImage> firstQualifying(const std::vector<IconImage>& images, uint8_t width) {
    for (const IconImage& i : images)
        if (i.widthByte == width && i.colourCount >= 16) return i;
    return images.back();
}

bool countsAtHighDpi(const IconImage& i) { return i.colourCount == 0 || i.colourCount >= 16; }

IconImage nearestTo(const std::vector<IconImage>& images, int32_t wanted) {
    const IconImage* best = nullptr;
    for (const IconImage& i : images) {
        if (!countsAtHighDpi(i)) continue;
        if (!best) { best = &i; continue; }
        int32_t d = std::abs(i.width - wanted), bestD = std::abs(best->width - wanted);
        // On a tie the larger image wins: for 40, widths 32 and 48 are both 8 away, so 48 is
        // taken. Between equal widths the earlier entry stays.
        if (d < bestD || (d == bestD && i.width > best->width)) best = &i;
    }
    return best ? *best : images.back();
}

} // namespace

std::optional<std::vector<IconImage>> readIconDirectory(const ByteString& file) {
    if (file.size() < kHeaderSize) return std::nullopt;
    const unsigned char* p = file.data();
    uint32_t type = readLe16(p + 2);
    int32_t count = static_cast<int32_t>(readLe16(p + 4));
    if (readLe16(p) != 0 || (type != 1 && type != 2) || count == 0) return std::nullopt;
    // The count comes from 16 bits, so the product is at most 65535 * 16 and cannot overflow.
    if (file.size() < kHeaderSize + count * kEntrySize) return std::nullopt;
    std::vector<IconImage> images;
    for (int32_t i = 0; i < count; ++i) images.push_back(entryAt(file, i));
    return images;
}

WindowIconChoice chooseWindowIcons(const ByteString& file) {
    std::optional<std::vector<IconImage>> images = readIconDirectory(file);
    if (!images) return {};
    return {firstQualifying(*images, 32), firstQualifying(*images, 16)};
}

WindowIconChoice chooseWindowIconsAt(const ByteString& file, int32_t dpi) {
    if (dpi == kBaseDpi) return chooseWindowIcons(file);
    std::optional<std::vector<IconImage>> images = readIconDirectory(file);
    if (!images) return {};
    return {nearestTo(*images, scaledForDpi(32, dpi)), nearestTo(*images, scaledForDpi(16, dpi))};
}

} // namespace onesetup
