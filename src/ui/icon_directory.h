// The directory of an .ico or .cur file, and the choice of the images that
// become the window's big and small icons.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace onesetup {

struct IconImage {
    int32_t width = 0;       // pixels; a width byte of 0 means 256
    int32_t height = 0;
    uint8_t widthByte = 0;   // as stored, for the choice
    uint8_t colourCount = 0; // 0 for 256 colours or more
    ByteString data;         // the image's bytes; empty when they lie outside the file
};

// Reserved word 0, type 1 (icon) or 2 (cursor), a non-zero count, then that
// many 16-byte entries. nullopt when the bytes are no such file.
std::optional<std::vector<IconImage>> readIconDirectory(const ByteString& file);

struct WindowIconChoice {
    std::optional<IconImage> big;    // 32 pixels wide, 16 colours or more
    std::optional<IconImage> small;  // 16 pixels wide, 16 colours or more
};

// The first entry of width 32 (and then 16) with a colour count of 16 or
// more; where none qualifies, the last entry. Empty for a file that is no icon.
WindowIconChoice chooseWindowIcons(const ByteString& file);

// The icons of a high-DPI window at `dpi`. At 96 DPI exactly the choice
// above. At any other, each icon wants its width at that scale (32 and 16
// scaled as the layout is): the entry of that width, else the one nearest
// it, the larger of two as near, in the list's order among equals. Here
// every entry of 16 colours or more counts, and a colour count of 0 (256
// colours or more) too, since the big true-colour images are the ones a
// sharp icon needs; only where none counts is it the last entry.
WindowIconChoice chooseWindowIconsAt(const ByteString& file, int32_t dpi);

} // namespace onesetup
