// Cover pictures: recognising the format by the first bytes, and decoding
// BMP, PCX, PNG and JPEG into plain pixels. GIF and icon files are left to
// Windows' own picture functions.
//
// Only the top-left part of a picture that can ever be seen is kept: the
// cover panel tiles from its top-left corner, so a picture larger than the
// panel shows no more than the panel's size of it. Memory therefore stays
// small whatever the picture's size.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace onesetup {

enum class PictureFormat { none, bmp, jpeg, png, gif, icon, pcx };

// The format its first bytes announce; none for fewer than 8 bytes.
PictureFormat sniffPictureFormat(const ByteString& bytes);

// Pictures wider or taller than this are not shown: a few bytes of a
// compressed format can otherwise claim billions of pixels.
constexpr int32_t kMaxPictureSide = 8192;
// What one decoder may allocate beyond the picture itself: a few bytes of a
// hostile file can claim chunks or buffers of gigabytes.
constexpr int32_t kDecoderMemoryLimit = 64 << 20;

struct Picture {
    int32_t width = 0, height = 0;          // the natural size
    int32_t keptWidth = 0, keptHeight = 0;  // the kept top-left part
    // keptWidth * keptHeight pixels, 0xAARRGGBB, rows from the top.
    std::vector<uint32_t> pixels;
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y) * keptWidth + x]; }
};

// Each decoder keeps at most keepWidth x keepHeight pixels and gives
// nullopt for bytes it cannot decode, truncated ones included.
std::optional<Picture> decodeBmp(const ByteString& bytes, int32_t keepWidth, int32_t keepHeight);
std::optional<Picture> decodePcx(const ByteString& bytes, int32_t keepWidth, int32_t keepHeight);
std::optional<Picture> decodePng(const ByteString& bytes, int32_t keepWidth, int32_t keepHeight);
std::optional<Picture> decodeJpeg(const ByteString& bytes, int32_t keepWidth, int32_t keepHeight);

// The decoder for the sniffed format; nullopt for GIF, icons and unknown bytes.
std::optional<Picture> decodePortablePicture(const ByteString& bytes, int32_t keepWidth, int32_t keepHeight);

// Every pixel laid over an opaque background colour (0xRRGGBB) by its alpha.
Picture overBackground(Picture picture, uint32_t rgb);

// Where the copies of a picture stand when it is tiled over a panel from its
// top-left corner; each copy is clipped at the panel's edges.
struct TileRect { int32_t left, top, width, height; };
std::vector<TileRect> tilePlacements(int32_t panelWidth, int32_t panelHeight, int32_t pictureWidth,
                                     int32_t pictureHeight);

// --- shared by the decoders ------------------------------------------------

// A picture of that natural size with room for its kept part (all black,
// opaque); nullopt for a size outside 1..kMaxPictureSide.
std::optional<Picture> startPicture(int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight);
// The same into `out`, for decoders whose error paths skip destructors.
bool startPictureIn(Picture* out, int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight);
inline void putPixel(Picture& p, int32_t x, int32_t y, uint32_t argb) {
    if (x < p.keptWidth && y < p.keptHeight) p.pixels[static_cast<std::size_t>(y) * p.keptWidth + x] = argb;
}
inline uint32_t opaqueRgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

} // namespace onesetup
