/*
 * Chooses a cover picture by display scale, works out its drawn size and how much of the source to
 * keep, and resamples it. The size calculations use 64-bit integers, so their rounding is exact.
 * Resampling is done in two passes, across and then down, with tapsFor preparing the weights for
 * each axis. Both passes stay in fixed point until one final rounding per channel.
 */
#include "ui/picture_scaling.h"

#include "ui/window_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace onesetup {

int32_t nearestCoverScale(const std::vector<int32_t>& scalesPercent, int32_t dpi) {
    // Compared in units of 1/96 percent, so that no division rounds.
    const int64_t wanted = static_cast<int64_t>(dpi) * 100;
    // At 144 DPI the wanted value is 14400; scales 100 and 200 give 9600 and 19200, both 4800
    // away, and the larger wins. Of equal scales the first stays, because the tie test is strict.
    int32_t best = -1;
    int64_t bestDistance = 0;
    for (std::size_t i = 0; i < scalesPercent.size(); ++i) {
        const int64_t s = scalesPercent[i];
        const int64_t distance = std::llabs(s * kBaseDpi - wanted);
        if (best < 0 || distance < bestDistance || (distance == bestDistance && s > scalesPercent[best])) {
            best = static_cast<int32_t>(i);
            bestDistance = distance;
        }
    }
    return best;
}

int32_t coverSideAt(int32_t natural, int32_t scalePercent, int32_t dpi) {
    if (scalePercent <= 0) return natural;
    const int64_t num = static_cast<int64_t>(natural) * dpi * 100, den = static_cast<int64_t>(kBaseDpi) * scalePercent;
    // Adding half the divisor rounds halves up: 301 pixels made for 100 % become 451.5 at 144 DPI,
    // so 452. A tiny picture still keeps one pixel.
    return static_cast<int32_t>(std::max<int64_t>(1, (num + den / 2) / den));
}

int32_t sourceSideNeeded(int32_t natural, int32_t drawnSide, int32_t shownSide) {
    if (drawnSide <= 0) return 0;
    // The shown part cannot exceed the drawn side. For 400 source pixels drawn as 600 with 300
    // showing, the result is 200 + 2 = 202.
    const int64_t shown = std::min(shownSide, drawnSide);
    // The source pixels under the shown part, and two more for the filter.
    const int64_t under = (shown * natural + drawnSide - 1) / drawnSide + 2;
    return static_cast<int32_t>(std::min<int64_t>(natural, under));
}

namespace {

// The source pixels one output pixel reads along one axis, with weights in
// 1/65536 that add up to 65536.
struct Taps {
    int32_t first = 0;
    std::vector<int32_t> weights;
};

// Centres the filter for each output pixel on its matching source position and gives nearer pixels
// more weight. Halving 4 pixels to 2, output 0 has its centre at 0.5 and radius 2, so it reads -1
// to 2 with 0.25, 0.75, 0.75 and 0.25. Position -1 folds onto 0, and the weights become 32768,
// 24576 and 8192. The caller must ensure that the sides are at least 1.
std::vector<Taps> tapsFor(int32_t sourceSide, int32_t keptSource, int32_t outSide, int32_t keptOut) {
    std::vector<Taps> all(static_cast<std::size_t>(keptOut));
    const double scale = static_cast<double>(outSide) / sourceSide;
    const double radius = scale >= 1 ? 1.0 : 1.0 / scale;  // in source pixels
    // The picture's edge repeats outwards. The kept part never ends inside
    // what is read (sourceSideNeeded); where it would, its edge repeats too.
    const int32_t limit = std::min(sourceSide, keptSource) - 1;
    for (int32_t x = 0; x < keptOut; ++x) {
        const double centre = (x + 0.5) / scale - 0.5;
        // Adding and subtracting 1 leaves out positions exactly one radius away, whose weight
        // would be 0. At equal sizes this leaves a single tap of 65536, so the pixels are copied
        // unchanged.
        const int32_t lo = static_cast<int32_t>(std::floor(centre - radius)) + 1;
        const int32_t hi = static_cast<int32_t>(std::ceil(centre + radius)) - 1;
        Taps& t = all[static_cast<std::size_t>(x)];
        t.first = std::clamp(lo, 0, limit);
        std::vector<double> w(static_cast<std::size_t>(std::clamp(hi, 0, limit) - t.first + 1), 0.0);
        double sum = 0;
        for (int32_t s = lo; s <= hi; ++s) {
            const double d = std::max(0.0, 1.0 - std::fabs(s - centre) / radius);
            // Positions beyond the edge add their weight to the edge pixel, so that first and the
            // weights stay within the kept source.
            w[static_cast<std::size_t>(std::clamp(s, 0, limit) - t.first)] += d;
            sum += d;
        }
        int32_t given = 0;
        for (double d : w) {
            t.weights.push_back(static_cast<int32_t>(std::lround(d / sum * 65536)));
            given += t.weights.back();
        }
        // Rounding leftovers go to the heaviest tap, so a flat colour stays flat.
        *std::max_element(t.weights.begin(), t.weights.end()) += 65536 - given;
    }
    return all;
}

uint32_t channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

} // namespace

Picture resampledPicture(const Picture& source, int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight) {
    Picture out;
    out.width = width;
    out.height = height;
    out.keptWidth = std::min(width, keepWidth);
    out.keptHeight = std::min(height, keepHeight);
    // Also catches negative keep sizes, which min lets through. The result then has its natural
    // size but no pixels, and tapsFor is not called with an empty side.
    if (out.keptWidth < 1 || out.keptHeight < 1 || source.keptWidth < 1 || source.keptHeight < 1) {
        out.keptWidth = out.keptHeight = 0;
        return out;
    }
    const std::vector<Taps> across = tapsFor(source.width, source.keptWidth, width, out.keptWidth);
    const std::vector<Taps> down = tapsFor(source.height, source.keptHeight, height, out.keptHeight);
    // Rows first, into 16.16 fixed point per channel, then columns.
    std::vector<int64_t> rows(static_cast<std::size_t>(source.keptHeight) * out.keptWidth * 4);
    // Every kept source row is resampled, even those no output row may read, so that the column
    // pass can index them directly.
    for (int32_t y = 0; y < source.keptHeight; ++y)
        for (int32_t x = 0; x < out.keptWidth; ++x) {
            const Taps& t = across[static_cast<std::size_t>(x)];
            int64_t acc[4] = {0, 0, 0, 0};
            for (std::size_t i = 0; i < t.weights.size(); ++i) {
                const uint32_t p = source.at(t.first + static_cast<int32_t>(i), y);
                // The channels go in the order alpha, red, green, blue, at shifts 24, 16, 8 and 0;
                // the packing at the end uses the same order.
                for (int c = 0; c < 4; ++c) acc[c] += static_cast<int64_t>(channel(p, 24 - 8 * c)) * t.weights[i];
            }
            for (int c = 0; c < 4; ++c) rows[(static_cast<std::size_t>(y) * out.keptWidth + x) * 4 + c] = acc[c];
        }
    out.pixels.resize(static_cast<std::size_t>(out.keptWidth) * out.keptHeight);
    for (int32_t y = 0; y < out.keptHeight; ++y) {
        const Taps& t = down[static_cast<std::size_t>(y)];
        for (int32_t x = 0; x < out.keptWidth; ++x) {
            int64_t acc[4] = {0, 0, 0, 0};
            for (std::size_t i = 0; i < t.weights.size(); ++i) {
                const std::size_t from = ((static_cast<std::size_t>(t.first) + i) * out.keptWidth + x) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += rows[from + c] * t.weights[i];
            }
            uint32_t argb = 0;
            for (int c = 0; c < 4; ++c) {
                // Each pass multiplied by weights totalling 65536, so the sum carries 32 fraction
                // bits; adding half of that before the shift rounds to nearest. Sums stay near
                // 2^40 at most, well within 64 bits.
                const int64_t v = (acc[c] + (int64_t(1) << 31)) >> 32;
                argb |= static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)) << (24 - 8 * c);
            }
            out.pixels[static_cast<std::size_t>(y) * out.keptWidth + x] = argb;
        }
    }
    return out;
}

} // namespace onesetup
