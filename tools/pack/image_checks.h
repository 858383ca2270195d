// What the builder can tell about the icon and cover files before they ship,
// judged with the installer's own decoders: a picture they drop would leave
// a plain panel or the default icon that the publisher never hears of.
#pragma once

#include "base/text.h"

#include <string>

namespace onesetup::tools {

struct ImageCheck {
    std::string error;    // the file would not show
    std::string format;   // "BMP", "PNG", ...
    int width = 0, height = 0;
};

// An .ico file whose images chosen for the window's big and small icons
// lie inside the file and are a PNG that decodes or a whole DIB.
ImageCheck checkIcon(const ByteString& ico);
// A picture the cover panel shows: BMP, JPEG, PNG and PCX decode as the
// installer decodes them; GIF is checked up to its size; ICO/CUR by its
// first image, the one the panel draws.
ImageCheck checkCover(const ByteString& picture);

} // namespace onesetup::tools
