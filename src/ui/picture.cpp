/*
 * Recognises a picture's format from its first bytes, passes the bytes to the matching decoder,
 * and supplies what surrounds decoding. startPicture is the gate for sizes: it checks the natural
 * size and allocates only the kept part, which putPixel then fills. Once decoded, a picture can be
 * laid over a background colour and its copies placed across a panel.
 */
#include "ui/picture.h"

#include "base/bytes.h"

#include <algorithm>
#include <cstring>

namespace onesetup {

namespace {

// Compares n bytes without a length check; the 8-byte minimum in sniffPictureFormat covers the
// longest prefix, 6 bytes, and the header checks below.
bool startsWith(const unsigned char* p, const char* prefix, std::size_t n) { return std::memcmp(p, prefix, n) == 0; }

bool isIconHeader(const unsigned char* p) {
    uint32_t type = readLe16(p + 2);
    uint32_t count = readLe16(p + 4);
    return p[0] == 0 && p[1] == 0 && (type == 1 || type == 2) && count != 0;
}

// Looser than decodePcx, which also checks the plane count at offset 65, beyond the 8 bytes
// guaranteed here.
bool isPcxHeader(const unsigned char* p) {
    unsigned version = p[1], encoding = p[2], bits = p[3];
    if (p[0] != 0x0A || encoding != 1) return false;
    return (version <= 5 && bits == 8) || (version == 3 && bits == 1);
}

} // namespace

PictureFormat sniffPictureFormat(const ByteString& bytes) {
    if (bytes.size() < 8) return PictureFormat::none;
    const unsigned char* p = bytes.data();
    // The signatures differ in their first byte, so the order of these tests does not affect the
    // result.
    if (startsWith(p, "BM", 2)) return PictureFormat::bmp;
    if (p[0] == 0xFF && p[1] == 0xD8) return PictureFormat::jpeg;
    if (startsWith(p, "\x89PNG", 4)) return PictureFormat::png;
    if (startsWith(p, "GIF87a", 6) || startsWith(p, "GIF89a", 6)) return PictureFormat::gif;
    if (isIconHeader(p)) return PictureFormat::icon;
    if (isPcxHeader(p)) return PictureFormat::pcx;
    return PictureFormat::none;
}

std::optional<Picture> startPicture(int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight) {
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) return std::nullopt;
    Picture p;
    p.width = width;
    p.height = height;
    // A keep size of zero or less gives a picture with its natural size but no pixels. The range
    // check above also ensures that clamp's upper bound is not below its lower one.
    p.keptWidth = std::clamp(keepWidth, 0, width);
    p.keptHeight = std::clamp(keepHeight, 0, height);
    p.pixels.assign(static_cast<std::size_t>(p.keptWidth) * p.keptHeight, 0xFF000000u);
    return p;
}

bool startPictureIn(Picture* out, int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight) {
    // The local optional is gone before this returns, so a later longjmp in the calling decoder
    // has no destructor to skip. On failure *out is left as it was.
    std::optional<Picture> started = startPicture(width, height, keepWidth, keepHeight);
    if (!started) return false;
    *out = std::move(*started);
    return true;
}

std::optional<Picture> decodePortablePicture(const ByteString& bytes, int32_t keepWidth, int32_t keepHeight) {
    switch (sniffPictureFormat(bytes)) {
    case PictureFormat::bmp: return decodeBmp(bytes, keepWidth, keepHeight);
    case PictureFormat::pcx: return decodePcx(bytes, keepWidth, keepHeight);
    case PictureFormat::png: return decodePng(bytes, keepWidth, keepHeight);
    case PictureFormat::jpeg: return decodeJpeg(bytes, keepWidth, keepHeight);
    default: return std::nullopt;
    }
}

Picture overBackground(Picture picture, uint32_t rgb) {
    for (uint32_t& px : picture.pixels) {
        uint32_t a = px >> 24;
        uint32_t out = 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
            uint32_t fg = (px >> shift) & 0xFF, bg = (rgb >> shift) & 0xFF;
            // Adding 127 rounds to the nearest value: foreground 200 at alpha 128 over 100 gives
            // (25600 + 12700 + 127) / 255 = 150. Alpha 255 returns the foreground exactly, alpha 0
            // the background.
            out |= ((fg * a + bg * (255 - a) + 127) / 255) << shift;
        }
        px = out;
    }
    return picture;
}

std::vector<TileRect> tilePlacements(int32_t panelWidth, int32_t panelHeight, int32_t pictureWidth,
                                     int32_t pictureHeight) {
    std::vector<TileRect> tiles;
    // A side of 0 would keep the loops below from ever advancing.
    if (pictureWidth < 1 || pictureHeight < 1) return tiles;
    // A panel 250 wide and a picture 100 wide give tiles at 0, 100 and 200, the last clipped to
    // 50.
    for (int32_t top = 0; top < panelHeight; top += pictureHeight)
        for (int32_t left = 0; left < panelWidth; left += pictureWidth)
            tiles.push_back({left, top, std::min(pictureWidth, panelWidth - left),
                             std::min(pictureHeight, panelHeight - top)});
    return tiles;
}

} // namespace onesetup
