// Cover pictures on a high-DPI window: which picture, at what size, and the
// smooth resampling that draws it there.
#include "ui/picture_scaling.h"

#include <gtest/gtest.h>

using namespace onesetup;

namespace {

// Pixels go in row by row from the top, so (x, y) sits at y * w + x, and the kept size equals the
// full size. The colour is a plain function pointer, so a lambda passed here must capture nothing.
Picture pictureOf(int32_t w, int32_t h, uint32_t (*colour)(int32_t, int32_t)) {
    Picture p;
    p.width = p.keptWidth = w;
    p.height = p.keptHeight = h;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.pixels.push_back(colour(x, y));
    return p;
}

// Expects v up to 255; a larger value would spill into the next channel.
uint32_t grey(uint32_t v) { return 0xFF000000u | v << 16 | v << 8 | v; }

TEST(CoverScale, TheNearestScaleWinsAndTheLargerOfTwoAsNear) {
    struct { std::vector<int32_t> scales; int32_t dpi; int32_t chosen; } cases[] = {
        {{100, 200}, 96, 0},
        {{100, 200}, 120, 0},
        {{100, 200}, 144, 1},  // 150 % lies halfway: the 2x picture shrinks
        {{100, 200}, 192, 1},
        {{100, 200}, 288, 1},
        {{100, 150, 200}, 144, 1},
        {{100, 150, 200}, 168, 2},
        {{100}, 192, 0},
        {{}, 96, -1},
    };
    // 168 DPI asks for 175 %, as far from 150 as from 200, so the larger one at index 2 is chosen.
    for (const auto& c : cases) EXPECT_EQ(nearestCoverScale(c.scales, c.dpi), c.chosen) << c.dpi;
}

TEST(CoverScale, TilesAreDrawnAtTheWindowsScaleOfThePicturesOwn) {
    struct { int32_t natural, scale, dpi, side; } cases[] = {
        {94, 100, 96, 94}, {94, 100, 144, 141}, {188, 200, 144, 141}, {188, 200, 96, 94},
        {30, 100, 120, 38},  // 37.5, halves up
        {1, 200, 96, 1},     // never less than a pixel
    };
    for (auto c : cases) EXPECT_EQ(coverSideAt(c.natural, c.scale, c.dpi), c.side) << c.natural << "@" << c.scale;
    EXPECT_EQ(sourceSideNeeded(30, 45, 141), 30) << "a small tile: all of it";
    // The 141 pixels drawn cover 400 * 141 / 600 = 94 source pixels, and two more make 96. For the
    // 30-pixel tile the same sum passes the source's own side, so it stops at 30.
    EXPECT_EQ(sourceSideNeeded(400, 600, 141), 96) << "what shows, and two for the filter";
}

TEST(CoverScale, AtItsOwnSizeAPictureStaysPixelForPixel) {
    Picture p = pictureOf(7, 5, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 30) << 8 | uint32_t(y * 50); });
    Picture same = resampledPicture(p, 7, 5, 100, 100);
    EXPECT_EQ(same.pixels, p.pixels);
}

TEST(CoverScale, EnlargingBlendsNeighboursInsteadOfRepeatingThem) {
    Picture edge = pictureOf(2, 1, [](int32_t x, int32_t) { return grey(x ? 255 : 0); });
    // Pixel centres are mapped back to the source: the second output pixel lies a quarter of the
    // way from black to white, 255 / 4 = 64 rounded, and the third three quarters, 191. With a
    // single source row both output rows come out alike.
    Picture wide = resampledPicture(edge, 4, 2, 4, 2);
    ASSERT_EQ(wide.pixels.size(), 8u);
    // Nearest-neighbour would give 0 0 255 255.
    const std::vector<uint32_t> row = {grey(0), grey(64), grey(191), grey(255)};
    EXPECT_EQ(std::vector<uint32_t>(wide.pixels.begin(), wide.pixels.begin() + 4), row);
    EXPECT_EQ(std::vector<uint32_t>(wide.pixels.begin() + 4, wide.pixels.end()), row);
}

TEST(CoverScale, ShrinkingAveragesWhatFallsIntoAPixel) {
    Picture checks = pictureOf(8, 8, [](int32_t x, int32_t y) { return grey((x + y) % 2 ? 255 : 0); });
    Picture half = resampledPicture(checks, 4, 4, 4, 4);
    ASSERT_EQ(half.pixels.size(), 16u);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            uint32_t v = half.at(x, y) & 0xFF;
            EXPECT_EQ(half.at(x, y) >> 24, 0xFFu);
            // Any 2 x 2 block of the checks holds two black and two white pixels, a mean of 127.5.
            // Border pixels get a wider range because their surroundings end at the picture's
            // edge.
            if (x > 0 && x < 3 && y > 0 && y < 3) EXPECT_NEAR(int(v), 128, 2) << x << "," << y;
            else EXPECT_TRUE(v > 40 && v < 215) << x << "," << y << ": " << v;
        }
}

TEST(CoverScale, AFlatColourStaysFlatAndOnlyTheKeptPartIsMade) {
    Picture flat = pictureOf(30, 40, [](int32_t, int32_t) { return 0xFF336699u; });
    // One enlargement by 1.5, one reduction and one uneven ratio near 2: weights that did not add
    // up to one would shift a channel in some of them.
    for (auto [w, h] : {std::pair{45, 60}, {23, 30}, {61, 79}}) {
        Picture r = resampledPicture(flat, w, h, 20, 25);
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        ASSERT_EQ(r.keptWidth, 20);
        ASSERT_EQ(r.keptHeight, 25);
        for (uint32_t p : r.pixels) ASSERT_EQ(p, 0xFF336699u) << w;
    }
    // A source of which only the top-left part was kept reads nothing beyond it.
    Picture part = flat;
    part.keptWidth = 10;
    part.keptHeight = 10;
    part.pixels.assign(100, 0xFF112233u);
    // Doubling to 60 x 80 and keeping 16 x 16 takes 8 source pixels a side, 10 with the filter's
    // two, which is just what is kept.
    Picture r = resampledPicture(part, 60, 80, 16, 16);
    for (uint32_t p : r.pixels) ASSERT_EQ(p, 0xFF112233u);
}

} // namespace
