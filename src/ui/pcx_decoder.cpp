// ZSoft PCX, run-length encoded: 256 colours with the palette at the end of
// the file, 24-bit colour in three planes, and black and white.
#include "ui/picture.h"

#include "base/bytes.h"

namespace onesetup {

namespace {

constexpr int32_t kHeaderSize = 128;
constexpr int32_t kPaletteSize = 768;


// The run-length stream of the picture's data, read across line ends.
class RunReader {
public:
    // Reading starts right behind the header; end is the first offset that no longer belongs to
    // the pixel data.
    RunReader(const unsigned char* p, int64_t end) : p_(p), pos_(kHeaderSize), end_(end) {}
    // False once the data ends before the picture does.
    bool next(unsigned char* out) {
        while (left_ == 0) {
            if (pos_ >= end_) return false;
            unsigned char b = p_[pos_++];
            // Two set top bits mark a run whose length is the low six bits, at most 63: C5 20
            // gives five bytes of 20. A pixel value of C0 or more can therefore only be written as
            // a run, such as C1 FF.
            if ((b & 0xC0) == 0xC0) {
                if (pos_ >= end_) return false;
                left_ = b & 0x3F;  // a run of 0 is skipped
                value_ = p_[pos_++];
            } else {
                left_ = 1;
                value_ = b;
            }
        }
        --left_;
        *out = value_;
        return true;
    }

private:
    const unsigned char* p_;
    int64_t pos_, end_;
    uint32_t left_ = 0;
    unsigned char value_ = 0;
};

} // namespace

std::optional<Picture> decodePcx(const ByteString& bytes, int32_t keepWidth, int32_t keepHeight) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    const unsigned char* p = bytes.data();
    unsigned version = p[1], bits = p[3], planes = p[65];
    if (p[0] != 0x0A || p[2] != 1) return std::nullopt;
    bool paletted = bits == 8 && version <= 5 && planes == 1;
    bool trueColour = bits == 8 && version <= 5 && planes == 3;
    bool mono = bits == 1 && version == 3 && planes == 1;
    if (!paletted && !trueColour && !mono) return std::nullopt;

    // The header stores inclusive corners, so 0 and 639 make 640 pixels. Swapped corners give a
    // width or height below 1, which startPicture turns down.
    int32_t width = static_cast<int32_t>(readLe16(p + 8)) - static_cast<int32_t>(readLe16(p + 4)) + 1;
    int32_t height = static_cast<int32_t>(readLe16(p + 10)) - static_cast<int32_t>(readLe16(p + 6)) + 1;
    int32_t lineBytes = static_cast<int32_t>(readLe16(p + 66));
    // A stored line may be padded but not shorter than its pixels: 10 pixels of 1 bit need (10 +
    // 7) / 8 = 2 bytes. The indexing of line below relies on this.
    if (lineBytes < (static_cast<int64_t>(width) * bits + 7) / 8) return std::nullopt;
    std::optional<Picture> picture = startPicture(width, height, keepWidth, keepHeight);
    if (!picture) return std::nullopt;

    int64_t dataEnd = bytes.size();
    const unsigned char* palette = nullptr;
    // The palette is the last 768 bytes, announced by a 0x0C byte before it. Ending the data at
    // that marker keeps truncated pixel data from reading palette entries as pixels.
    if (paletted && bytes.size() >= kHeaderSize + 1 + kPaletteSize && p[bytes.size() - kPaletteSize - 1] == 0x0C) {
        dataEnd = bytes.size() - kPaletteSize - 1;
        palette = p + dataEnd + 1;
    }

    RunReader runs(p, dataEnd);
    std::vector<unsigned char> line(static_cast<std::size_t>(lineBytes) * planes);
    for (int32_t y = 0; y < height; ++y) {
        // One line of all planes is unpacked at a time, padding included, and rows that are not
        // kept too, since the stream has no way to skip ahead.
        for (unsigned char& b : line)
            if (!runs.next(&b)) return std::nullopt;
        if (y >= picture->keptHeight) continue;
        for (int32_t x = 0; x < picture->keptWidth; ++x) {
            uint32_t px;
            if (mono) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
                // A set bit is white.
                px = (line[x / 8] >> (7 - x % 8)) & 1 ? opaqueRgb(255, 255, 255) : opaqueRgb(0, 0, 0);
            } else if (trueColour) {
                // The planes lie one after another in the line, red, green, then blue, each
                // lineBytes long.
                px = opaqueRgb(line[x], line[lineBytes + x], line[2 * lineBytes + x]);
            } else if (palette) {
                const unsigned char* e = palette + line[x] * 3;
                px = opaqueRgb(e[0], e[1], e[2]);
            } else {
                // 256 colours without their palette: shown as grey levels.
                px = opaqueRgb(line[x], line[x], line[x]);
            }
            putPixel(*picture, x, y, px);
        }
    }
    return picture;
}

} // namespace onesetup
