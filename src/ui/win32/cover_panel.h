// The cover panel's picture and how it is painted.
#pragma once

#include "base/text.h"
#include "ui/win32/picture_bitmaps.h"

#include <windows.h>

namespace onesetup {

// The bytes wait until the panel first paints, when its size tells how much
// of the picture can ever show; only that part is decoded, once. Bytes that
// are no picture are dropped then and leave the panel plain.
class CoverPicture {
public:
    void replace(const ByteString& bytes);
    // The button face over the whole client area, the picture tiled on it
    // from the top-left corner.
    void paint(HDC dc, const RECT& client);

private:
    ByteString pending_;
    CoverBitmap shown_;
};

} // namespace onesetup
