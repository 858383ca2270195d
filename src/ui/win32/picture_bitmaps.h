// Pictures and icon images made into GDI objects: the window's icons, and
// the cover picture as a bitmap of the part the cover panel can show.
#pragma once

#include "ui/icon_directory.h"
#include "ui/win32/scoped_win.h"

#include <windows.h>

#include <cstdint>

namespace onesetup {

// An icon from an image's bytes in an icon file, of the image's own size or
// `side` x `side` pixels; empty when Windows cannot make one.
ScopedIcon iconFromImage(const IconImage& image, int32_t side = 0);

struct CoverBitmap {
    ScopedBitmap bitmap;            // the top-left part that fits the kept size
    int32_t width = 0, height = 0;  // the picture's natural size
};

// Any cover format (portable ones decoded here, GIF and icons by Windows)
// over the button face, keeping at most keepWidth x keepHeight of it. An
// empty bitmap for bytes that are no picture.
CoverBitmap coverBitmapOf(HDC like, const ByteString& bytes, int32_t keepWidth, int32_t keepHeight);

// The same for a picture made for `scalePercent`, drawn at `dpi`: resampled
// smoothly to its size there, unless that is its own size, when it is
// exactly the bitmap above. The size given is the drawn one.
CoverBitmap scaledCoverBitmapOf(HDC like, const ByteString& bytes, int32_t scalePercent, int32_t dpi,
                                int32_t keepWidth, int32_t keepHeight);

} // namespace onesetup
