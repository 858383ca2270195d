#include "image_checks.h"

#include "base/bytes.h"

#include <cstdlib>
#include <cstring>

namespace onesetup::tools {

namespace {


const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool jpegSize(const unsigned char* p, int64_t n, int* w, int* h) {
    int64_t at = 2;
    while (at + 9 < n) {
        if (p[at] != 0xFF) return false;
        unsigned char marker = p[at + 1];
        if (marker == 0xFF) { ++at; continue; }
        uint16_t len = readBe16(p + at + 2);
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            *h = readBe16(p + at + 5);
            *w = readBe16(p + at + 7);
            return true;
        }
        at += 2 + len;
    }
    return false;
}

} // namespace

ImageCheck checkIcon(const ByteString& ico) {
    ImageCheck c;
    c.format = "ICO";
    const unsigned char* p = ico.data();
    const int64_t n = ico.size();
    if (n < 6 || readLe16(p) != 0 || readLe16(p + 2) != 1 || readLe16(p + 4) == 0) {
        c.error = "not an .ico file (no icon directory)";
        return c;
    }
    int count = readLe16(p + 4);
    int usable = 0;
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= n; ++i) {
        const unsigned char* e = p + 6 + 16 * i;
        uint32_t size = readLe32(e + 8), offset = readLe32(e + 12);
        if (size < 8 || int64_t(offset) + size > n) continue;
        const unsigned char* img = p + offset;
        if (std::memcmp(img, kPng, 8) == 0 || (size >= 40 && readLe32(img) == 40)) {
            ++usable;
            int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
            if (w > c.width) { c.width = w; c.height = h; }
        }
    }
    if (usable == 0) c.error = "the .ico file holds no usable image";
    return c;
}

ImageCheck checkCover(const ByteString& picture) {
    ImageCheck c;
    const unsigned char* p = picture.data();
    const int64_t n = picture.size();
    if (n < 8) { c.error = "too short to be a picture"; return c; }
    if (p[0] == 'B' && p[1] == 'M') {
        c.format = "BMP";
        if (n >= 26) { c.width = static_cast<int>(readLe32(p + 18)); c.height = std::abs(static_cast<int32_t>(readLe32(p + 22))); }
    } else if (std::memcmp(p, kPng, 8) == 0) {
        c.format = "PNG";
        if (n >= 24) { c.width = static_cast<int>(readBe32(p + 16)); c.height = static_cast<int>(readBe32(p + 20)); }
    } else if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
        c.format = "JPEG";
        jpegSize(p, n, &c.width, &c.height);
    } else if (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0) {
        c.format = "GIF";
        c.width = readLe16(p + 6);
        c.height = readLe16(p + 8);
    } else if (readLe16(p) == 0 && (readLe16(p + 2) == 1 || readLe16(p + 2) == 2) && readLe16(p + 4) > 0) {
        c.format = readLe16(p + 2) == 1 ? "ICO" : "CUR";
        if (n >= 8) { c.width = p[6] ? p[6] : 256; c.height = p[7] ? p[7] : 256; }
    } else if (p[0] == 0x0A && p[2] == 1 && n >= 12) {
        c.format = "PCX";
        c.width = readLe16(p + 8) - readLe16(p + 4) + 1;
        c.height = readLe16(p + 10) - readLe16(p + 6) + 1;
    } else {
        c.error = "not a picture the installer shows (BMP, JPEG, PNG, GIF, ICO, CUR or PCX)";
    }
    return c;
}

} // namespace onesetup::tools
