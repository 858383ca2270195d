// Cover pictures: the format read from the first bytes, and each portable
// decoder on small pictures, cut and damaged ones included.
#include "picture_fixtures.h"

#include "ui/picture.h"

#include <gtest/gtest.h>

#include <png.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

using namespace onesetup;
using namespace onesetup::test;

// The largest single allocation since the last reset, in this whole test
// program: a decoder must refuse a file before it makes the picture that
// the file's header merely claims.
static std::atomic<std::size_t> gLargestAllocation{0};

// Replaces the allocator for the whole program, so what the decoders and their containers allocate
// through new is measured. Memory that C libraries take with malloc directly is not counted.
void* operator new(std::size_t size) {
    // Raises the maximum without a lock. A failed exchange reloads seen with the current value, so
    // the loop ends once this size is stored or another thread has stored one at least as large.
    for (std::size_t seen = gLargestAllocation.load(); size > seen && !gLargestAllocation.compare_exchange_weak(seen, size);) {
    }
    // malloc(0) may return null, which would look like running out of memory, while new must
    // return a pointer even for size zero.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both forms of delete have to match the malloc above; the library's own delete must not receive
// these pointers.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The length is passed along because picture files contain zero bytes, at which a plain C string
// would end.
ByteString bytesOf(const std::string& s) { return ByteString::copyOf(s.data(), s.size()); }

constexpr int32_t kAll = 1 << 20;  // keep every pixel

// Distinct colours per pixel so that flips, shifts and padding show.
uint32_t rgbPattern(int x, int y) { return (static_cast<uint32_t>(x * 37 % 256) << 16) | ((y * 53 % 256) << 8) | ((x + y) * 11 % 256); }

// Drops the alpha byte, since the RGB patterns compared against carry none. Tests that care about
// opacity look at the pixels directly.
std::vector<uint32_t> colours(const Picture& p) {
    std::vector<uint32_t> v;
    for (uint32_t px : p.pixels) v.push_back(px & 0xFFFFFF);
    return v;
}

// Lists the colours row by row from the top, the order in which a decoded picture holds its
// pixels, so the two vectors compare directly.
std::vector<uint32_t> expected(int w, int h, const std::function<uint32_t(int, int)>& rgb) {
    std::vector<uint32_t> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v.push_back(rgb(x, y));
    return v;
}

TEST(PictureFormat, RecognisedByTheFirstBytesOfAtLeastEight) {
    // Builds just the four bytes that tell a PCX file and pads them with zeros to the eight that
    // recognition needs.
    auto pcx = [](int version, int encoding, int bits) {
        return std::string{0x0A, static_cast<char>(version), static_cast<char>(encoding), static_cast<char>(bits)} +
               std::string(4, '\0');
    };
    // Heads with zero bytes give their length explicitly, as the string would otherwise stop at
    // the first zero. In the icon heads bytes 2 and 3 are the type and bytes 4 and 5 the image
    // count, low byte first.
    struct { const char* what; std::string head; PictureFormat format; } cases[] = {
        {"bmp", "BM" + std::string(6, 'x'), PictureFormat::bmp},
        {"jpeg", std::string("\xFF\xD8\xFF\xE0", 4) + "1234", PictureFormat::jpeg},
        {"png", "\x89PNG\r\n\x1A\n", PictureFormat::png},
        {"gif87a", std::string("GIF87a\1\0", 8), PictureFormat::gif},
        {"gif89a", std::string("GIF89a\1\0", 8), PictureFormat::gif},
        {"gif with another version", std::string("GIF88a\1\0", 8), PictureFormat::none},
        {"icon", std::string("\0\0\1\0\2\0\0\0", 8), PictureFormat::icon},
        {"cursor", std::string("\0\0\2\0\1\0\0\0", 8), PictureFormat::icon},
        {"icon of no images", std::string("\0\0\1\0\0\0\0\0", 8), PictureFormat::none},
        {"icon of type 3", std::string("\0\0\3\0\1\0\0\0", 8), PictureFormat::none},
        {"pcx 5, 8 bits", pcx(5, 1, 8), PictureFormat::pcx},
        {"pcx 0, 8 bits", pcx(0, 1, 8), PictureFormat::pcx},
        {"pcx 3, 1 bit", pcx(3, 1, 1), PictureFormat::pcx},
        {"pcx 5, 1 bit", pcx(5, 1, 1), PictureFormat::none},
        {"pcx 6", pcx(6, 1, 8), PictureFormat::none},
        {"pcx unencoded", pcx(5, 0, 8), PictureFormat::none},
        {"pcx 4 bits", pcx(5, 1, 4), PictureFormat::none},
        {"seven bytes of a bmp", "BMxxxxx", PictureFormat::none},
        {"a zip file", std::string("PK\3\4\x14\0\0\0\x08\0", 10), PictureFormat::none},
        {"empty", "", PictureFormat::none},
    };
    for (const auto& c : cases) EXPECT_EQ(sniffPictureFormat(bytesOf(c.head)), c.format) << c.what;
}

TEST(PictureFormat, SevenBytesAndZipFilesDecodeToNothing) {
    // The GIF head is long enough to be recognised as a GIF, yet the portable decoders return no
    // picture for it.
    for (std::string s : {std::string("BM\x3A\0\0\0\0", 7), std::string("\x89PNG\r\n\x1A", 7),
                          std::string("PK\3\4\x14\0\0\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\0", 22), std::string("GIF89a\1\0\1\0", 10)})
        EXPECT_FALSE(decodePortablePicture(bytesOf(s), kAll, kAll)) << s.size();
}

TEST(BmpDecoder, TrueColourRowsComeOutTopDownWithoutPadding) {
    // Three pixels of 24 bits fill 9 bytes and the row is padded to 12, so a decoder that ignored
    // the padding would shift the second row. At 32 bits a row is 12 bytes and needs none.
    for (bool topDown : {false, true})
        for (int bits : {24, 32}) {
            BmpOptions o;
            o.bits = bits;
            o.topDown = topDown;
            auto p = decodeBmp(bytesOf(bmpFile(3, 4, rgbPattern, o)), kAll, kAll);
            ASSERT_TRUE(p) << bits << topDown;
            EXPECT_EQ(p->width, 3);
            EXPECT_EQ(p->height, 4);
            EXPECT_EQ(colours(*p), expected(3, 4, rgbPattern)) << bits << " bits, top-down " << topDown;
            EXPECT_EQ(p->pixels[0] >> 24, 0xFFu) << "opaque";
        }
}

TEST(BmpDecoder, PalettedPicturesAndTheOldHeader) {
    const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF,
                                           0x808080, 0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x111111,
                                           0x222222, 0x333333};
    // The widths leave rows partly filled: 5 pixels of 4 bits end in half a byte, and 33 pixels of
    // 1 bit take 5 bytes in a row of 8.
    struct { int bits; int width; bool core; } cases[] = {{1, 10, false}, {4, 5, false}, {8, 7, false}, {8, 7, true},
                                                          {24, 3, true}, {1, 33, true}};
    for (auto c : cases) {
        // Limits the indexes to the 16 colours above: 1 bit gives 2 levels, 4 and 8 bits give 16.
        uint32_t levels = 1u << std::min(c.bits, 4);
        auto index = [&](int x, int y) { return static_cast<uint32_t>(x * 3 + y) % levels; };
        BmpOptions o;
        o.bits = c.bits;
        o.coreHeader = c.core;
        if (c.bits <= 8) o.palette.assign(palette.begin(), palette.begin() + levels);
        // For paletted files the fixture writes indexes, while the decoder must return the colours
        // they stand for, so the expectation looks them up.
        auto rgb = c.bits <= 8 ? std::function<uint32_t(int, int)>([&](int x, int y) { return palette[index(x, y)]; })
                               : std::function<uint32_t(int, int)>(rgbPattern);
        auto p = decodeBmp(bytesOf(bmpFile(c.width, 3, c.bits <= 8 ? PixelAt(index) : PixelAt(rgbPattern), o)), kAll, kAll);
        ASSERT_TRUE(p) << c.bits << " bits, core " << c.core;
        EXPECT_EQ(colours(*p), expected(c.width, 3, rgb)) << c.bits << " bits, core " << c.core;
    }
}

TEST(BmpDecoder, IndexBeyondAShortPaletteIsBlack) {
    BmpOptions o;
    o.bits = 8;
    o.palette = {0xFF0000, 0x00FF00};
    // The pixels are the indexes 0, 100 and 200, and only 0 lies within the two entries. The
    // others must turn black instead of being read past the palette's end.
    o.colourCountField = 2;
    auto p = decodeBmp(bytesOf(bmpFile(3, 1, [](int x, int) { return static_cast<uint32_t>(x * 100); }, o)), kAll, kAll);
    ASSERT_TRUE(p);
    EXPECT_EQ(colours(*p), (std::vector<uint32_t>{0xFF0000, 0, 0}));
}

TEST(BmpDecoder, StandardBitFieldsReadLikePlainPixels) {
    BmpOptions o;
    o.bits = 32;
    // Compression 3 means that channel masks describe the pixels. With the usual masks the layout
    // equals that of uncompressed 32-bit pixels, hence the same expected colours.
    o.compression = 3;
    auto p = decodeBmp(bytesOf(bmpFile(2, 2, rgbPattern, o)), kAll, kAll);
    ASSERT_TRUE(p);
    EXPECT_EQ(colours(*p), expected(2, 2, rgbPattern));
}

TEST(BmpDecoder, RefusesWhatItCannotShow) {
    auto with = [](int bits, uint32_t compression) {
        BmpOptions o;
        o.bits = bits;
        o.compression = compression;
        // Gives paletted files a full palette, so that a refusal comes from the bit depth or
        // compression and not from missing colours.
        if (bits <= 8) o.palette.assign(1u << bits, 0x123456);
        return bmpFile(4, 4, [](int, int) { return 0u; }, o);
    };
    // Four 24-bit pixels make a row of exactly 12 bytes without padding, so the case that cuts off
    // one byte loses a real pixel byte.
    std::string good = with(24, 0);
    std::string zeroHeight = good, wideHeader = good, wide = good;
    // Bytes 22 to 25 are the height in the header. Width and height are stored low byte first, so
    // the bytes 0x01 0x20 at 18 below read as 0x2001 = 8193.
    for (int i = 22; i < 26; ++i) zeroHeight[i] = 0;
    wideHeader[14] = 20;  // a header size no bitmap has
    wide[18] = '\x01';
    wide[19] = '\x20';    // width 8193
    struct { const char* what; std::string bytes; } cases[] = {
        {"run-length 8", with(8, 1)}, {"16 bits", with(16, 0)}, {"2 bits", with(2, 0)},
        {"pixel data cut short", good.substr(0, good.size() - 1)}, {"header only", good.substr(0, 54)},
        {"height 0", zeroHeight}, {"unknown header size", wideHeader}, {"wider than the limit", wide},
        {"bit fields with 24 bits", with(24, 3)},
    };
    for (const auto& c : cases) EXPECT_FALSE(decodeBmp(bytesOf(c.bytes), kAll, kAll)) << c.what;
}

// Headers that claim thousands of rows with none of them there: found by the
// fuzzer as slow units (tests/fuzz/picture-seeds/header-only-*.bmp), each
// took hundreds of megabytes to refuse a file of a few bytes.
TEST(BmpDecoder, RefusesMissingRowsBeforeMakingThePicture) {
    // A seed that cannot be opened comes back as an empty string, which the size check below
    // catches. Without that check the decoder would refuse the empty data and the test would pass
    // without testing anything.
    auto seed = [](const char* name) {
        std::ifstream in(std::string(ONESETUP_SOURCE_DIR) + "/tests/fuzz/picture-seeds/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    BmpOptions o;
    // 54 bytes are the 14 of the file header and the 40 of the info header, so no row follows.
    // Bytes 0x00 0x20 in both size fields then claim 0x2000 = 8192.
    std::string claimsAll = bmpFile(4, 4, rgbPattern, o).substr(0, 54);
    claimsAll[18] = claimsAll[22] = '\0';
    claimsAll[19] = claimsAll[23] = '\x20';  // 8192 x 8192, bottom-up
    struct { const char* what; std::string bytes; } cases[] = {
        {"old header, 1 bit, 4193 x 5120", seed("header-only-core-1.bmp")},
        {"the same with another file size", seed("header-only-core-2.bmp")},
        {"8192 x 8192 true colour", claimsAll},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.bytes.size(), 0u) << c.what;
        // Reset right before the call, so that earlier tests and the building of the files do not
        // count.
        gLargestAllocation = 0;
        EXPECT_FALSE(decodeBmp(bytesOf(c.bytes), kAll, kAll)) << c.what;
        // The limit is 1 MiB, while 8192 x 8192 pixels of four bytes would take 256 MiB: the
        // decoder has to compare the claimed rows with the file's length before it reserves
        // pixels.
        EXPECT_LT(gLargestAllocation.load(), std::size_t(1) << 20) << c.what;
    }
}

TEST(Decoders, KeepOnlyTheTopLeftPartThatCanBeSeen) {
    struct { const char* what; std::string bytes; } cases[] = {
        {"bmp", bmpFile(20, 30, rgbPattern)},
        {"pcx", pcxFile(20, 30, PcxKind::trueColour, rgbPattern)},
        {"png", pngFile(20, 30, rgbPattern)},
        {"png interlaced", pngFile(20, 30, rgbPattern, PngOptions{2, 8, true, {}, {}})},
    };
    for (const auto& c : cases) {
        // The limits cut only what is stored. Width and height still report the full 20 x 30,
        // which scaling needs, while the pixels are 8 x 10.
        auto p = decodePortablePicture(bytesOf(c.bytes), 8, 10);
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(p->width, 20) << c.what;
        EXPECT_EQ(p->height, 30) << c.what;
        EXPECT_EQ(p->keptWidth, 8) << c.what;
        EXPECT_EQ(p->keptHeight, 10) << c.what;
        // Also proves that the stored rows lie close together at the kept width: the ninth pixel
        // is the first of the second row.
        EXPECT_EQ(colours(*p), expected(8, 10, rgbPattern)) << c.what;
    }
}

TEST(PcxDecoder, DecodesEachKindWithRunsAcrossLineEnds) {
    std::vector<uint32_t> palette;
    // Red equals the index, so no two entries are alike and a wrong index cannot go unnoticed.
    for (uint32_t i = 0; i < 256; ++i) palette.push_back((i << 16) | ((255 - i) << 8) | (i * 7 % 256));
    // Wide runs of one colour cross the line ends; index 200 needs the escape.
    auto index = [](int x, int y) { return static_cast<uint32_t>(y < 2 ? 200 : (x / 3) * 5 + y); };
    // The first two rows are 18 pixels of index 200. Its two top bits are set, which in PCX marks
    // a run count, so even a single 200 has to be stored as a run.
    auto p = decodePcx(bytesOf(pcxFile(9, 5, PcxKind::paletted, index, palette)), kAll, kAll);
    ASSERT_TRUE(p);
    EXPECT_EQ(colours(*p), expected(9, 5, [&](int x, int y) { return palette[index(x, y)]; }));

    p = decodePcx(bytesOf(pcxFile(7, 4, PcxKind::trueColour, rgbPattern)), kAll, kAll);
    ASSERT_TRUE(p);
    EXPECT_EQ(colours(*p), expected(7, 4, rgbPattern));

    // Eleven pixels leave the second byte of each line partly unused; those spare bits must not
    // appear as pixels.
    auto bit = [](int x, int y) { return static_cast<uint32_t>((x + y) % 3 == 0); };
    p = decodePcx(bytesOf(pcxFile(11, 3, PcxKind::mono, bit)), kAll, kAll);
    ASSERT_TRUE(p);
    EXPECT_EQ(colours(*p), expected(11, 3, [&](int x, int y) { return bit(x, y) ? 0xFFFFFFu : 0u; }));

    // With the palette left out an index serves as its own grey level: 100 becomes 0x646464.
    p = decodePcx(bytesOf(pcxFile(3, 1, PcxKind::paletted, [](int x, int) { return x * 100u; }, {}, false)), kAll, kAll);
    ASSERT_TRUE(p);
    EXPECT_EQ(colours(*p), (std::vector<uint32_t>{0x000000, 0x646464, 0xC8C8C8})) << "no palette: grey levels";
}

TEST(PcxDecoder, RefusesCutAndForeignData) {
    std::string good = pcxFile(8, 8, PcxKind::trueColour, rgbPattern);
    std::string bits4 = good, planes2 = good, narrowLine = good, inverted = good;
    // In the 128-byte header byte 3 holds the bits per pixel, 65 the planes, 66 the bytes per
    // line, and 4 and 8 the low bytes of xmin and xmax.
    bits4[3] = 4;
    planes2[65] = 2;
    narrowLine[66] = 4;  // fewer bytes per line than 8 pixels need
    // With xmin 5 and xmax 0 the width would be 0 - 5 + 1 = -4, which must be refused before it is
    // used as a size.
    inverted[8] = 0;
    inverted[4] = 5;     // xmax before xmin
    struct { const char* what; std::string bytes; } cases[] = {
        {"data cut short", good.substr(0, good.size() - 1)}, {"header only", good.substr(0, 128)},
        {"short header", good.substr(0, 100)}, {"4 bits", bits4}, {"2 planes", planes2},
        {"line too short", narrowLine}, {"negative width", inverted},
    };
    for (const auto& c : cases) EXPECT_FALSE(decodePcx(bytesOf(c.bytes), kAll, kAll)) << c.what;
}

TEST(PngDecoder, EveryColourTypeBecomesRgbWithAlpha) {
    auto p = decodePng(bytesOf(pngFile(5, 3, rgbPattern)), kAll, kAll);
    ASSERT_TRUE(p);
    EXPECT_EQ(colours(*p), expected(5, 3, rgbPattern));
    EXPECT_EQ(p->pixels[0] >> 24, 0xFFu);

    PngOptions grey16{PNG_COLOR_TYPE_GRAY, 16, false, {}, {}};
    // Both samples have equal high and low bytes, so 8-bit levels of 0x80 and 0xFF are right
    // whether the decoder drops the low byte or scales.
    p = decodePng(bytesOf(pngFile(2, 1, [](int x, int) { return x ? 0xFFFFu : 0x8080u; }, grey16)), kAll, kAll);
    ASSERT_TRUE(p);
    EXPECT_EQ(colours(*p), (std::vector<uint32_t>{0x808080, 0xFFFFFF}));

    // Only two alpha values are given for three colours. PNG treats entries without one as opaque,
    // so blue is expected with 0xFF.
    PngOptions paletted{PNG_COLOR_TYPE_PALETTE, 8, true, {0xFF0000, 0x00FF00, 0x0000FF}, {0, 255}};
    p = decodePng(bytesOf(pngFile(3, 9, [](int x, int) { return static_cast<uint32_t>(x); }, paletted)), kAll, kAll);
    ASSERT_TRUE(p);
    // A fully transparent pixel keeps its red: colours are not multiplied by alpha here, and
    // blending is left to overBackground.
    EXPECT_EQ(p->pixels[0], 0x00FF0000u) << "transparent red";
    EXPECT_EQ(p->pixels[1], 0xFF00FF00u);
    EXPECT_EQ(p->pixels[3 * 8 + 2], 0xFF0000FFu) << "last row of an interlaced picture";

    PngOptions rgba{PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}};
    p = decodePng(bytesOf(pngFile(1, 1, [](int, int) { return 0x80123456u; }, rgba)), kAll, kAll);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pixels[0], 0x80123456u);
}

TEST(PngDecoder, RefusesCutDamagedAndOversizedPictures) {
    std::string good = pngFile(16, 16, rgbPattern);
    std::size_t idat = good.find("IDAT");
    std::string badCrc = good, badData = good, huge = pngFile(1, 1, rgbPattern);
    // Six bytes into the chunk's data, after the four letters of its name. The change breaks the
    // chunk's checksum.
    badCrc[idat + 10] ^= 0x55;
    huge[16] = 0; huge[17] = 0; huge[18] = 0x20; huge[19] = 0x01;  // width 8193 in IHDR
    struct { const char* what; std::string bytes; } cases[] = {
        {"cut in the data", good.substr(0, idat + 20)}, {"signature only", good.substr(0, 8)},
        {"damaged data", badCrc}, {"wider than the limit", huge},
    };
    for (const auto& c : cases) EXPECT_FALSE(decodePng(bytesOf(c.bytes), kAll, kAll)) << c.what;
}

TEST(JpegDecoder, DecodesColourAndGreyPictures) {
    // Blocks of flat colour survive quality 100 almost unchanged.
    auto blocks = [](int x, int y) { return (x < 8) == (y < 8) ? 0xC04020u : 0x2080E0u; };
    auto p = decodeJpeg(bytesOf(jpegFile(16, 16, blocks)), kAll, kAll);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->width, 16);
    // One sample from inside each of the four blocks, away from the borders where neighbouring
    // colours could mix.
    for (int y : {2, 13})
        for (int x : {2, 13}) {
            uint32_t got = p->at(x, y), want = blocks(x, y);
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 6)
                    << x << "," << y;
        }
    p = decodeJpeg(bytesOf(jpegFile(8, 8, [](int, int) { return 0x90u; }, true)), kAll, kAll);
    ASSERT_TRUE(p);
    EXPECT_NEAR(static_cast<int>(p->at(4, 4) & 0xFF), 0x90, 2);
    // Blue against red: a grey file has one channel, which must be copied to all three.
    EXPECT_EQ(p->at(4, 4) & 0xFF, (p->at(4, 4) >> 16) & 0xFF) << "grey stays grey";
}

TEST(JpegDecoder, RefusesCutAndDamagedPictures) {
    std::string good = jpegFile(32, 32, rgbPattern);
    std::string noFrame = good;
    // FF C0 opens the baseline frame header. Cutting four bytes after it leaves the marker and its
    // length but none of the sizes.
    std::size_t sof = good.find("\xFF\xC0");
    noFrame[sof + 1] = '\xC3';  // lossless, which libjpeg does not decode into 8 bits here
    struct { const char* what; std::string bytes; } cases[] = {
        {"cut in the scan", good.substr(0, good.size() / 2)}, {"cut after the header", good.substr(0, sof + 4)},
        {"start marker only", std::string("\xFF\xD8", 2)}, {"another frame type", noFrame},
    };
    for (const auto& c : cases) EXPECT_FALSE(decodeJpeg(bytesOf(c.bytes), kAll, kAll)) << c.what;
}

TEST(PictureTiling, CopiesStartTopLeftAndAreClippedAtTheEdges) {
    auto tiles = tilePlacements(94, 300, 40, 100);
    // Three columns at 0, 40 and 80 by three rows, listed row by row. The last column has 94 - 80
    // = 14 pixels left.
    ASSERT_EQ(tiles.size(), 9u);
    EXPECT_EQ(tiles[0].left, 0);
    EXPECT_EQ(tiles[2].left, 80);
    EXPECT_EQ(tiles[2].width, 14);
    EXPECT_EQ(tiles[8].top, 200);
    EXPECT_EQ(tiles[8].height, 100);

    tiles = tilePlacements(94, 300, 500, 301);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].width, 94);
    EXPECT_EQ(tiles[0].height, 300);
    // A side of 0 could never cover the area, so the answer is no tiles at all.
    EXPECT_TRUE(tilePlacements(94, 300, 0, 5).empty());
}

TEST(PictureTiling, TransparentPixelsShowTheBackground) {
    Picture p;
    p.keptWidth = 3;
    p.keptHeight = 1;
    p.pixels = {0x00FF0000u, 0xFF00FF00u, 0x800000FFu};
    Picture flat = overBackground(p, 0xF0F0F0);
    // Alpha 0x80 is 128 of 255. Red and green keep 240 * 127 / 255 = 120 = 0x78 of the background;
    // blue adds 128 to that and gives 248 = 0xF8. The result is always opaque, and a fully
    // transparent pixel loses its own colour.
    EXPECT_EQ(flat.pixels, (std::vector<uint32_t>{0xFFF0F0F0u, 0xFF00FF00u, 0xFF7878F8u}));
}

} // namespace
