// The cover panel's picture and how it is painted.
#pragma once

#include "base/text.h"
#include "ui/picture_scaling.h"
#include "ui/win32/picture_bitmaps.h"
#include "ui/window_layout.h"

#include <windows.h>

#include <vector>

namespace onesetup {

// The bytes wait until the panel first paints, when its size tells how much
// of the picture can ever show; only that part is decoded, once for each
// display scale. Bytes that are no picture leave the panel plain.
class CoverPicture {
public:
    // The cover, made for 100 %.
    void replace(const ByteString& bytes);
    // Pictures for other scales, for a high-DPI window; the one nearest the
    // window's scale is drawn.
    void addScaled(std::vector<ScaledPicture> pictures);
    void setDpi(int32_t dpi);
    // The button face over the whole client area, the picture tiled on it
    // from the top-left corner.
    void paint(HDC dc, const RECT& client);

private:
    CoverBitmap decode(HDC dc, const RECT& client) const;

    ByteString first_;
    std::vector<ScaledPicture> scaled_;
    int32_t dpi_ = kBaseDpi;
    bool stale_ = false;
    CoverBitmap shown_;
};

} // namespace onesetup
