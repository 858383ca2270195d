// PNG through libpng. libpng reports errors by longjmp, so the frame that
// sets the jump point holds no C++ object that needs destroying; the buffers
// live in the caller's frame.
#include "ui/picture.h"
#include "ui/jump_point.h"

#include "base/bytes.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace onesetup {

namespace {

struct PngSource {
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
};

struct PngBuffers {
    std::vector<uint32_t> kept;     // the kept rows, at full width
    std::vector<uint32_t> scratch;  // every other row
};

void readFromMemory(png_structp png, png_bytep out, png_size_t n) {
    PngSource* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // Straight to the jump point, as the error handler would go: png_error
    // is a different symbol in the installer's libpng, built without error
    // texts, than in the full one the tools link.
    if (n > src->size - src->pos) png_longjmp(png, 1);
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// Every chunk lies whole inside the file. libpng sizes some buffers from a
// chunk's stated length before it reads the data, so a file of a hundred
// bytes could otherwise make it allocate gigabytes.
bool chunksFitInFile(const ByteString& bytes) {
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    std::size_t at = 8;
    while (at + 8 <= size) {
        const std::size_t length = readBe32(bytes.data() + at);
        if (length > size - at - 8 || size - at - 8 - length < 4) return false;
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    return at == size;
}

void failQuietly(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void warnQuietly(png_structp, png_const_charp) {}

// Decodes into `picture` (already sized) and `buffers`; false on any error.
bool readPng(png_structp png, png_infop info, Picture* picture, PngBuffers* buffers, int32_t keepWidth,
             int32_t keepHeight) {
    if (ONESETUP_JUMP_POINT(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) return false;

    // Every kind of PNG becomes 8-bit BGRA, which is 0xAARRGGBB in memory.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) return false;

    if (!startPictureIn(picture, static_cast<int32_t>(width), static_cast<int32_t>(height), keepWidth, keepHeight))
        return false;
    int32_t keptRows = picture->keptHeight;
    buffers->kept.assign(static_cast<std::size_t>(keptRows) * width, 0);
    buffers->scratch.assign(width, 0);
    // An interlaced picture fills each row over several passes, so the
    // kept rows stay whole until the last pass.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
            uint32_t* row = static_cast<int32_t>(y) < keptRows ? &buffers->kept[y * width] : buffers->scratch.data();
            png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
        }
    for (int32_t y = 0; y < keptRows; ++y)
        for (int32_t x = 0; x < picture->keptWidth; ++x) putPixel(*picture, x, y, buffers->kept[y * width + x]);
    return true;
}

} // namespace

std::optional<Picture> decodePng(const ByteString& bytes, int32_t keepWidth, int32_t keepHeight) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0 || !chunksFitInFile(bytes)) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failQuietly, warnQuietly);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    PngSource source{bytes.data(), static_cast<std::size_t>(bytes.size()), 0};
    png_set_read_fn(png, &source, readFromMemory);
    // Compressed text and profiles may inflate far beyond their chunk; none
    // of them matters to the cover, so none may make libpng allocate much,
    // and no side is larger than a cover can use.
    png_set_chunk_malloc_max(png, kDecoderMemoryLimit);
    png_set_chunk_cache_max(png, 128);
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    Picture picture;
    PngBuffers buffers;
    bool ok = readPng(png, info, &picture, &buffers, keepWidth, keepHeight);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return std::nullopt;
    return picture;
}

} // namespace onesetup
