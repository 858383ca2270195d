// Uncompressed Windows bitmaps: 1, 4, 8, 24 and 32 bits per pixel, with the
// old 12-byte header or any of the 40-byte-and-longer ones.
#include "ui/picture.h"

#include "base/bytes.h"

namespace onesetup {

namespace {

constexpr int32_t kFileHeaderSize = 14;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;


struct BmpLayout {
    int32_t width = 0, height = 0;  // height > 0: rows stored bottom-up
    uint32_t bits = 0;
    int64_t pixelOffset = 0;
    int64_t paletteOffset = 0;
    int32_t paletteEntrySize = 4;
    uint32_t paletteCount = 0;
};

// Bit fields that put each channel in its usual byte are plain 32-bit pixels.
bool standardMasks(const unsigned char* masks) {
    return readLe32(masks) == 0x00FF0000u && readLe32(masks + 4) == 0x0000FF00u && readLe32(masks + 8) == 0x000000FFu;
}

std::optional<BmpLayout> readLayout(const ByteString& b) {
    const unsigned char* p = b.data();
    int64_t size = b.size();
    if (size < kFileHeaderSize + 12) return std::nullopt;
    BmpLayout l;
    l.pixelOffset = readLe32(p + 10);
    uint32_t headerSize = readLe32(p + 14);
    uint32_t compression = kBiRgb, used = 0;
    if (headerSize == 12) {
        l.width = static_cast<int32_t>(readLe16(p + 18));
        l.height = static_cast<int32_t>(readLe16(p + 20));
        l.bits = readLe16(p + 24);
        l.paletteEntrySize = 3;
    } else if (headerSize >= 40 && kFileHeaderSize + static_cast<int64_t>(headerSize) <= size) {
        l.width = static_cast<int32_t>(readLe32(p + 18));
        l.height = static_cast<int32_t>(readLe32(p + 22));
        l.bits = readLe16(p + 28);
        compression = readLe32(p + 30);
        used = readLe32(p + 46);
    } else {
        return std::nullopt;
    }
    l.paletteOffset = kFileHeaderSize + static_cast<int64_t>(headerSize);
    if (compression == kBiBitfields && l.bits == 32) {
        // The masks follow a 40-byte header and sit inside the longer ones.
        int64_t masks = headerSize == 40 ? l.paletteOffset : kFileHeaderSize + 40;
        if (masks + 12 > size || !standardMasks(p + masks)) return std::nullopt;
        if (headerSize == 40) l.paletteOffset += 12;
    } else if (compression != kBiRgb) {
        return std::nullopt;
    }
    if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 24 && l.bits != 32) return std::nullopt;
    if (l.bits <= 8) {
        uint32_t full = 1u << l.bits;
        l.paletteCount = used == 0 || used > full ? full : used;
        // A palette cut short by the pixel data or the file's end has fewer colours.
        int64_t end = l.pixelOffset > l.paletteOffset && l.pixelOffset < size ? l.pixelOffset : size;
        int64_t room = end > l.paletteOffset ? (end - l.paletteOffset) / l.paletteEntrySize : 0;
        if (room < l.paletteCount) l.paletteCount = static_cast<uint32_t>(room);
    }
    return l;
}

uint32_t paletteColour(const ByteString& b, const BmpLayout& l, uint32_t index) {
    if (index >= l.paletteCount) return opaqueRgb(0, 0, 0);
    const unsigned char* e = b.data() + l.paletteOffset + static_cast<int64_t>(index) * l.paletteEntrySize;
    return opaqueRgb(e[2], e[1], e[0]);
}

uint32_t pixelOfRow(const ByteString& b, const BmpLayout& l, const unsigned char* row, int32_t x) {
    switch (l.bits) {
    case 1: return paletteColour(b, l, (row[x / 8] >> (7 - x % 8)) & 1);
    case 4: return paletteColour(b, l, (row[x / 2] >> (x % 2 ? 0 : 4)) & 15);
    case 8: return paletteColour(b, l, row[x]);
    case 24: return opaqueRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    default: return opaqueRgb(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
    }
}

} // namespace

std::optional<Picture> decodeBmp(const ByteString& bytes, int32_t keepWidth, int32_t keepHeight) {
    std::optional<BmpLayout> layout = readLayout(bytes);
    if (!layout || layout->height == INT32_MIN) return std::nullopt;
    const BmpLayout& l = *layout;
    bool bottomUp = l.height > 0;
    int32_t height = bottomUp ? l.height : -l.height;
    if (l.width < 1 || l.width > kMaxPictureSide || height < 1 || height > kMaxPictureSide) return std::nullopt;
    // Every row must be there before the picture is made: a header alone can
    // claim 8192 x 8192 pixels, and filling those first made a 27-byte file
    // cost hundreds of megabytes before its refusal.
    int64_t stride = (static_cast<int64_t>(l.width) * l.bits + 31) / 32 * 4;
    if (l.pixelOffset + stride * height > bytes.size()) return std::nullopt;
    std::optional<Picture> picture = startPicture(l.width, height, keepWidth, keepHeight);
    if (!picture) return std::nullopt;
    for (int32_t y = 0; y < picture->keptHeight; ++y) {
        int32_t stored = bottomUp ? height - 1 - y : y;
        const unsigned char* row = bytes.data() + l.pixelOffset + stride * stored;
        for (int32_t x = 0; x < picture->keptWidth; ++x) putPixel(*picture, x, y, pixelOfRow(bytes, l, row, x));
    }
    return picture;
}

} // namespace onesetup
