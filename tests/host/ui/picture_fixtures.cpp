/*
 * Builds small picture files in memory and returns each as a string of bytes. BMP, PCX and icon
 * files are put together by hand, mostly as little-endian fields, while libpng and libjpeg encode
 * the PNG and JPEG ones. Apart from the icon builder, which fills each image with one colour, the
 * builders ask the caller's pixel function for every pixel, with y counted from the top, and turn
 * the value into the format's own byte and row order. Pixel data is generally built before the
 * fields that hold its size or offset. The builders share no state, so they can be called in any
 * order.
 */
#include "picture_fixtures.h"

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

namespace onesetup::test {

namespace {

void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first. A negative number cast to uint32_t comes out as its two's complement
// bytes, which the top-down BMP height relies on.
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

} // namespace

std::string bmpFile(int width, int height, const PixelAt& pixel, const BmpOptions& o) {
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 * 4 = 16 bytes, one of them padding.
    const int stride = (width * o.bits + 31) / 32 * 4;
    std::string rows;
    for (int stored = 0; stored < height; ++stored) {
        // BMP rows normally run from the bottom up, so the first stored row of a picture 3 high is
        // y = 2.
        int y = o.topDown ? stored : height - 1 - stored;
        std::string row(static_cast<std::size_t>(stride), '\0');
        for (int x = 0; x < width; ++x) {
            uint32_t v = pixel(x, y);
            switch (o.bits) {
            // The leftmost pixel takes the highest bit. With 4 bits, likewise, an even x takes the
            // high half of the byte.
            case 1: row[x / 8] = static_cast<char>(row[x / 8] | ((v & 1) << (7 - x % 8))); break;
            case 4: row[x / 2] = static_cast<char>(row[x / 2] | ((v & 15) << (x % 2 ? 0 : 4))); break;
            case 8: row[x] = static_cast<char>(v); break;
            case 24:
            case 32:
                // The low byte of 0xRRGGBB is blue, so the bytes come out as B, G, R. With 32 bits
                // the fourth byte stays 0.
                for (int c = 0; c < 3; ++c) row[x * (o.bits / 8) + c] = static_cast<char>(v >> (8 * c));
                break;
            }
        }
        rows += row;
    }
    std::string header;
    std::string palette;
    for (uint32_t c : o.palette) {
        palette += static_cast<char>(c & 0xFF);
        palette += static_cast<char>((c >> 8) & 0xFF);
        palette += static_cast<char>((c >> 16) & 0xFF);
        // Palette entries take three bytes after the old header and four after the 40-byte one.
        if (!o.coreHeader) palette += '\0';
    }
    if (o.coreHeader) {
        put32(header, 12);
        put16(header, static_cast<uint32_t>(width));
        put16(header, static_cast<uint32_t>(height));
        put16(header, 1);
        put16(header, static_cast<uint32_t>(o.bits));
    } else {
        put32(header, 40);
        put32(header, static_cast<uint32_t>(width));
        // A negative height is how the header says that the rows run from the top down.
        put32(header, static_cast<uint32_t>(o.topDown ? -height : height));
        put16(header, 1);
        put16(header, static_cast<uint32_t>(o.bits));
        put32(header, o.compression);
        put32(header, static_cast<uint32_t>(rows.size()));
        put32(header, 2835);
        put32(header, 2835);
        // Written as given and not derived from the palette, so a test can set a count that
        // differs from the entries present.
        put32(header, o.colourCountField);
        put32(header, 0);
        // Compression 3 means bit fields: masks for red, green and blue follow the header. These
        // match the B, G, R order of the rows above. They are part of header.size(), so the pixel
        // offset below allows for them.
        if (o.compression == 3) {
            put32(header, 0x00FF0000);
            put32(header, 0x0000FF00);
            put32(header, 0x000000FF);
        }
    }
    // The file header takes 14 bytes, "BM" and three 32-bit fields, so a 24-bit picture without a
    // palette starts its pixels at 14 + 40 = 54.
    uint32_t offset = static_cast<uint32_t>(14 + header.size() + palette.size());
    std::string file = "BM";
    put32(file, static_cast<uint32_t>(offset + rows.size()));
    put32(file, 0);
    put32(file, offset);
    return file + header + palette + rows;
}

std::string pcxFile(int width, int height, PcxKind kind, const PixelAt& pixel, const std::vector<uint32_t>& palette,
                    bool withPalette) {
    const int bits = kind == PcxKind::mono ? 1 : 8;
    const int planes = kind == PcxKind::trueColour ? 3 : 1;
    int lineBytes = (width * bits + 7) / 8;
    // PCX lines have an even number of bytes, so 5 pixels of 8 bits take 6.
    lineBytes += lineBytes % 2;
    std::string h(128, '\0');
    h[0] = 0x0A;
    h[1] = kind == PcxKind::mono ? 3 : 5;
    h[2] = 1;
    h[3] = static_cast<char>(bits);
    // The header holds the last column and row, not the size, hence the minus one. The first
    // column and row stay 0 from the fill.
    h[8] = static_cast<char>((width - 1) & 0xFF);
    h[9] = static_cast<char>((width - 1) >> 8);
    h[10] = static_cast<char>((height - 1) & 0xFF);
    h[11] = static_cast<char>((height - 1) >> 8);
    h[65] = static_cast<char>(planes);
    h[66] = static_cast<char>(lineBytes & 0xFF);
    h[67] = static_cast<char>(lineBytes >> 8);
    // The whole picture as one stream, so runs may cross line ends.
    std::string raw;
    for (int y = 0; y < height; ++y)
        for (int p = 0; p < planes; ++p) {
            // Each plane gets a line of its own, so a true colour row is stored as all its reds,
            // then all greens, then all blues.
            std::string line(static_cast<std::size_t>(lineBytes), '\0');
            for (int x = 0; x < width; ++x) {
                uint32_t v = pixel(x, y);
                if (kind == PcxKind::mono) line[x / 8] = static_cast<char>(line[x / 8] | ((v & 1) << (7 - x % 8)));
                else if (kind == PcxKind::trueColour) line[x] = static_cast<char>(v >> (16 - 8 * p));
                else line[x] = static_cast<char>(v);
            }
            raw += line;
        }
    std::string data;
    for (std::size_t i = 0; i < raw.size();) {
        // A run stops at 63 because the count has only the low six bits of its byte.
        std::size_t run = 1;
        while (i + run < raw.size() && raw[i + run] == raw[i] && run < 63) ++run;
        unsigned char b = static_cast<unsigned char>(raw[i]);
        // A byte with both top bits set would be read as a count, so even a single one needs a
        // count before it: 0xFF becomes C1 FF. Three bytes of 05 become C3 05, and a lone 05 stays
        // as it is.
        if (run > 1 || (b & 0xC0) == 0xC0) {
            data += static_cast<char>(0xC0 | run);
        }
        data += static_cast<char>(b);
        i += run;
    }
    std::string file = h + data;
    if (kind == PcxKind::paletted && withPalette) {
        // The marker byte and 256 entries of three bytes end the file, so a reader finds the
        // palette by counting 769 bytes back from the end. Missing entries are filled with black
        // to keep that distance.
        file += '\x0C';
        for (int i = 0; i < 256; ++i) {
            uint32_t c = i < static_cast<int>(palette.size()) ? palette[i] : 0;
            file += static_cast<char>(c >> 16);
            file += static_cast<char>(c >> 8);
            file += static_cast<char>(c);
        }
    }
    return file;
}

namespace {
// libpng hands over each piece of output here; the io pointer is the string that pngFile passed to
// png_set_write_fn.
void appendToString(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// A string has nothing to flush, but passing null instead would make libpng use its own flush,
// which expects a FILE.
void noFlush(png_structp) {}
} // namespace

std::string pngFile(int width, int height, const PixelAt& pixel, const PngOptions& o) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendToString, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), o.bitDepth, o.colourType,
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (uint32_t c : o.palette)
        palette.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    std::vector<png_byte> alphas(o.transparency.begin(), o.transparency.end());
    if (!alphas.empty()) png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    // This writes the chunks ahead of the pixels, so size, palette and transparency must all be
    // set by now.
    png_write_info(png, info);

    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::vector<png_byte>& r = rows[y];
        for (int x = 0; x < width; ++x) {
            uint32_t v = pixel(x, y);
            switch (o.colourType) {
            case PNG_COLOR_TYPE_GRAY:
                // PNG samples are big-endian: a 16-bit grey of 0x1234 is stored as 12 34.
                if (o.bitDepth == 16) r.push_back(static_cast<png_byte>(v >> 8));
                r.push_back(static_cast<png_byte>(v));
                break;
            case PNG_COLOR_TYPE_PALETTE: r.push_back(static_cast<png_byte>(v)); break;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                // Alpha is the top byte of the pixel value but comes last in the file's R, G, B, A
                // order.
                r.insert(r.end(), {static_cast<png_byte>(v >> 16), static_cast<png_byte>(v >> 8),
                                   static_cast<png_byte>(v), static_cast<png_byte>(v >> 24)});
                break;
            default:
                r.insert(r.end(), {static_cast<png_byte>(v >> 16), static_cast<png_byte>(v >> 8), static_cast<png_byte>(v)});
            }
        }
    }
    std::vector<png_bytep> pointers;
    // The pointers are taken only once the rows are complete, since push_back may move a row. All
    // rows must be in memory together because png_write_image goes over them several times when
    // interlaced.
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string jpegFile(int width, int height, const PixelAt& pixel, bool grey, JpegCoding coding) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and replaces it as it grows. The
    // caller has to free it.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set before, while quality,
    // progression and arithmetic coding are set after, or they would be overwritten.
    jpeg_set_defaults(&c);
    // Even at quality 100 the result is only close to the input: colours are converted and, by
    // default, stored at reduced resolution.
    jpeg_set_quality(&c, 100, TRUE);
    if (coding == JpegCoding::progressive) jpeg_simple_progression(&c);
    c.arith_code = coding == JpegCoding::arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * c.input_components);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (c.next_scanline < c.image_height) {
        int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < width; ++x) {
            uint32_t v = pixel(x, y);
            if (grey) row[x] = static_cast<unsigned char>(v);
            else for (int k = 0; k < 3; ++k) row[x * 3 + k] = static_cast<unsigned char>(v >> (16 - 8 * k));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Only finishing flushes the last bytes and sets the final buffer and size, so the copy below
    // has to wait for it.
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

std::string icoFile(const std::vector<IconPart>& parts) {
    std::string dir;
    put16(dir, 0);
    put16(dir, 1);
    put16(dir, static_cast<uint32_t>(parts.size()));
    std::string images;
    // Offsets count from the start of the file; for two parts the first image lies at 6 + 2 * 16 =
    // 38.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * parts.size());
    for (const IconPart& p : parts) {
        // A 32-bit DIB of twice the height (colour rows, then the AND mask).
        std::string img;
        put32(img, 40);
        put32(img, static_cast<uint32_t>(p.size));
        put32(img, static_cast<uint32_t>(p.size * 2));
        put16(img, 1);
        put16(img, 32);
        for (int i = 0; i < 6; ++i) put32(img, 0);
        // The top byte makes each pixel opaque. As the image has one colour, the bottom-up row
        // order makes no difference.
        for (int i = 0; i < p.size * p.size; ++i) put32(img, 0xFF000000u | p.rgb);
        // The mask has one bit per pixel and rows padded to four bytes: a size of 48 gives (48 +
        // 31) / 32 * 4 = 8 bytes a row. Its bits are all 0, so it masks nothing out.
        int maskStride = (p.size + 31) / 32 * 4;
        img += std::string(static_cast<std::size_t>(maskStride * p.size), '\0');
        // A size of 256 does not fit in a byte and is stored as 0.
        dir += static_cast<char>(p.size >= 256 ? 0 : p.size);
        dir += static_cast<char>(p.size >= 256 ? 0 : p.size);
        dir += static_cast<char>(p.colourCount);
        dir += '\0';
        put16(dir, 1);
        put16(dir, 32);
        put32(dir, static_cast<uint32_t>(img.size()));
        // The image is appended only after this, so images.size() is still the place where it will
        // start.
        put32(dir, offset + static_cast<uint32_t>(images.size()));
        images += img;
    }
    return dir + images;
}

} // namespace onesetup::test
