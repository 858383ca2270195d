// JPEG through libjpeg. Errors leave by longjmp, so the frame that sets the
// jump point holds no C++ object that needs destroying.
#include "ui/picture.h"
#include "ui/jump_point.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace onesetup {

namespace {

// The base member stays first because libjpeg hands its callbacks only a jpeg_error_mgr pointer,
// which they cast back to this struct.
struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool endedEarly;
};

void failQuietly(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }

// A file that ends before the picture does is a failure here, although
// libjpeg would fill the rest with grey and go on.
void noteWarning(j_common_ptr c, int level) {
    // Negative levels are warnings about corrupt data, the rest trace messages. Other damage that
    // libjpeg can decode past still gives a picture.
    JpegErrors* e = reinterpret_cast<JpegErrors*>(c->err);
    if (level < 0 && e->base.msg_code == JWRN_JPEG_EOF) e->endedEarly = true;
}

void silent(j_common_ptr) {}

// Inverted bytes count light instead of ink, so 255 means no ink; plain ones are turned round
// first. Black then dims each colour: with inverted bytes, cyan 200 and black 128 give red 200 *
// 128 / 255 = 100.
uint32_t cmykToRgb(const unsigned char* p, bool inverted) {
    uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    return opaqueRgb(c * k / 255, m * k / 255, y * k / 255);
}

bool readJpeg(jpeg_decompress_struct* cinfo, JpegErrors* errors, const unsigned char* data, int32_t size,
              Picture* picture, std::vector<unsigned char>* row, int32_t keepWidth, int32_t keepHeight) {
    // Set before the first libjpeg call, because an error in a later one returns here with a
    // non-zero value.
    if (ONESETUP_JUMP_POINT(errors->jump)) return false;
    jpeg_create_decompress(cinfo);
    // A progressive picture keeps all its coefficients; a hostile header
    // could ask for hundreds of megabytes of them.
    cinfo->mem->max_memory_to_use = kDecoderMemoryLimit;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    if (cinfo->image_width < 1 || cinfo->image_height < 1 || cinfo->image_width > kMaxPictureSide ||
        cinfo->image_height > kMaxPictureSide)
        return false;
    bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    // This has to stand after jpeg_read_header, which fills in a default output space, and before
    // jpeg_start_decompress, which acts on it. libjpeg has no CMYK to RGB conversion, so cmykToRgb
    // does that per pixel.
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(cinfo);
    if (!startPictureIn(picture, static_cast<int32_t>(cinfo->output_width), static_cast<int32_t>(cinfo->output_height),
                        keepWidth, keepHeight))
        return false;
    int components = cinfo->output_components;
    row->assign(static_cast<std::size_t>(cinfo->output_width) * components, 0);
    JSAMPROW rows[1] = {row->data()};
    while (cinfo->output_scanline < cinfo->output_height) {
        int32_t y = static_cast<int32_t>(cinfo->output_scanline);
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1 || errors->endedEarly) return false;
        // Rows below the kept part are still decoded, so a file cut short there fails as well.
        if (y >= picture->keptHeight) continue;
        for (int32_t x = 0; x < picture->keptWidth; ++x) {
            const unsigned char* p = row->data() + static_cast<std::size_t>(x) * components;
            putPixel(*picture, x, y, cmyk ? cmykToRgb(p, cinfo->saw_Adobe_marker) : opaqueRgb(p[0], p[1], p[2]));
        }
    }
    jpeg_finish_decompress(cinfo);
    // Finishing reads on to the end marker and may itself run out of data, hence the second look
    // at the flag.
    return !errors->endedEarly;
}

} // namespace

std::optional<Picture> decodeJpeg(const ByteString& bytes, int32_t keepWidth, int32_t keepHeight) {
    if (bytes.size() < 2 || bytes.data()[0] != 0xFF || bytes.data()[1] != 0xD8) return std::nullopt;
    jpeg_decompress_struct cinfo;
    // With the struct zeroed, jpeg_destroy_decompress finds no memory manager and does nothing if
    // creation fails early.
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = failQuietly;
    errors.base.emit_message = noteWarning;
    errors.base.output_message = silent;
    errors.endedEarly = false;
    Picture picture;
    std::vector<unsigned char> row;
    bool ok = readJpeg(&cinfo, &errors, bytes.data(), bytes.size(), &picture, &row, keepWidth, keepHeight);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) return std::nullopt;
    return picture;
}

} // namespace onesetup
