// Small pictures written byte by byte (BMP, PCX, icons) or by the reference
// encoders (PNG, JPEG), for the decoder tests and the Wine cover test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace onesetup::test {

// A pixel's colour 0xRRGGBB, or its palette index for paletted pictures.
using PixelAt = std::function<uint32_t(int x, int y)>;

struct BmpOptions {
    int bits = 24;
    bool topDown = false;
    bool coreHeader = false;            // the old 12-byte header
    std::vector<uint32_t> palette;      // 0xRRGGBB, for 1, 4 and 8 bits
    uint32_t colourCountField = 0;      // the header's used-colours field
    uint32_t compression = 0;
};
std::string bmpFile(int width, int height, const PixelAt& pixel, const BmpOptions& options = {});

enum class PcxKind { paletted, trueColour, mono };
// `withPalette` false leaves the 256-colour palette off the end.
std::string pcxFile(int width, int height, PcxKind kind, const PixelAt& pixel, const std::vector<uint32_t>& palette = {},
                    bool withPalette = true);

struct PngOptions {
    int colourType = 2;  // PNG_COLOR_TYPE_RGB
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint32_t> palette;      // 0xRRGGBB for colour type 3
    std::vector<uint8_t> transparency;  // tRNS alphas for colour type 3
};
// `pixel` gives 0xAARRGGBB (alpha used for colour types with alpha), a grey
// level (0..65535 for 16 bits) or a palette index.
std::string pngFile(int width, int height, const PixelAt& pixel, const PngOptions& options = {});

enum class JpegCoding { baseline, progressive, arithmetic };
// RGB (pixel gives 0xRRGGBB) or greyscale (pixel gives 0..255), quality 100.
std::string jpegFile(int width, int height, const PixelAt& pixel, bool grey = false,
                     JpegCoding coding = JpegCoding::baseline);

// An icon file with one 32-bit image per size, each filled with one colour
// (0xRRGGBB), listed in the given order.
struct IconPart { int size; uint32_t rgb; uint8_t colourCount = 0; };
std::string icoFile(const std::vector<IconPart>& parts);

} // namespace onesetup::test
