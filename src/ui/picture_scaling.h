// Cover pictures on a high-DPI window: which of the publisher's pictures
// (each made for a display scale) suits the window's DPI, how large its
// tiles are drawn there, and the smooth resampling that draws them so.
#pragma once

#include "ui/picture.h"

#include <cstdint>
#include <vector>

namespace onesetup {

// The scale the first cover is made for: 100 %, 96 DPI.
constexpr int32_t kFirstCoverScale = 100;

// A cover picture's bytes and the scale it is made for, in percent.
struct ScaledPicture {
    int32_t scalePercent = kFirstCoverScale;
    ByteString bytes;
};

// The index of the scale (in percent, 100 for 96 DPI) nearest the window's,
// dpi * 100 / 96; the larger of two as near, since shrinking loses less
// than enlarging. -1 for no scales.
int32_t nearestCoverScale(const std::vector<int32_t>& scalesPercent, int32_t dpi);

// A side of a picture made for `scalePercent`, drawn at `dpi`: rounded as
// the layout rounds, and at least 1. The same number where the picture's
// scale is the window's.
int32_t coverSideAt(int32_t natural, int32_t scalePercent, int32_t dpi);

// How much of a picture's top-left part resampling to `drawnSide` reads
// when only `shownSide` of the drawn picture can be seen: enough for the
// filter at the edge of what shows, never more than the picture has.
int32_t sourceSideNeeded(int32_t natural, int32_t drawnSide, int32_t shownSide);

// `source` (its kept part of its natural size) resampled to a natural size
// of width x height, keeping at most keepWidth x keepHeight of it. Each
// output pixel is a weighted mean of the source pixels under it (a tent
// filter, widened when shrinking), so edges are soft and never blocky.
// Channels are averaged independently: meant for opaque pictures, laid
// over the background first.
Picture resampledPicture(const Picture& source, int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight);

} // namespace onesetup
