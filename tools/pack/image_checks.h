// What the builder can tell about the icon and cover files before they ship.
#pragma once

#include "base/text.h"

#include <string>

namespace onesetup::tools {

struct ImageCheck {
    std::string error;    // the file would not show
    std::string format;   // "BMP", "PNG", ...
    int width = 0, height = 0;
};

// An .ico file with at least one image whose bytes lie inside the file and
// are a PNG or a DIB.
ImageCheck checkIcon(const ByteString& ico);
// A picture the cover panel shows: BMP, JPEG, PNG, GIF, ICO/CUR or PCX.
ImageCheck checkCover(const ByteString& picture);

} // namespace onesetup::tools
