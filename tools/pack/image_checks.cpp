/*
 * Judges icon and cover bytes by what the installer could draw, and words the reason when it could
 * not. Both checks test an icon image the same way: the PNG signature sends it to the decoder, and
 * other data must measure out as a whole bitmap. The icon check looks at the images chosen for the
 * window, while the cover check branches on the sniffed format. An empty error in the result means
 * that no problem was found.
 */
#include "image_checks.h"

#include "base/bytes.h"
#include "ui/icon_directory.h"
#include "ui/picture.h"
#include "ui/window_layout.h"

#include <cstring>

namespace onesetup::tools {

namespace {

const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The length is tested first, so the comparison never reads past a short or empty image.
bool isPng(const ByteString& b) { return b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0; }

// A device-independent bitmap as an icon stores it: the header, the colour
// table and the colour rows all inside the image's bytes (the height counts
// the colour rows and the mask rows together).
bool isWholeDib(const ByteString& b) {
    const unsigned char* p = b.data();
    const int64_t n = b.size();
    // The 40 bytes must be there before any field is read. A longer header passes, and its own
    // stated length is used in the sum below.
    if (n < 40 || readLe32(p) < 40) return false;
    const int64_t header = readLe32(p);
    const int64_t width = static_cast<int32_t>(readLe32(p + 4));
    // Read as signed, so a negative height is refused rather than taken as huge. A 32x32 icon
    // stores 64 here, which halves to 32.
    const int64_t height = static_cast<int32_t>(readLe32(p + 8)) / 2;
    const int bits = readLe16(p + 14);
    const uint32_t compression = readLe32(p + 16), used = readLe32(p + 32);
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024 || readLe16(p + 12) != 1) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (compression != 0 && compression != 3) return false;
    // Without a stated count, 8 bits a pixel means 256 colours of 4 bytes each, 1024 bytes in all;
    // above 8 bits no table is assumed.
    const int64_t colours = used ? used : bits <= 8 ? (int64_t(1) << bits) : 0;
    const int64_t masks = compression == 3 ? 12 : 0;
    // Rows are padded to whole 4-byte units: 17 pixels of 24 bits are 408 bits, or 51 bytes, and
    // come to 52.
    const int64_t row = (width * bits + 31) / 32 * 4;
    return header + masks + colours * 4 + row * height <= n;
}

// What the installer makes of one icon image; empty when it shows.
std::string iconImageProblem(const IconImage& image) {
    if (image.data.empty()) return "its bytes lie outside the file";
    if (isPng(image.data)) return decodePng(image.data, 1, 1) ? "" : "a PNG that does not decode (truncated or damaged)";
    return isWholeDib(image.data) ? "" : "neither a PNG nor a whole bitmap (truncated or damaged)";
}

const char* formatName(PictureFormat f) {
    switch (f) {
    case PictureFormat::bmp: return "BMP";
    case PictureFormat::jpeg: return "JPEG";
    case PictureFormat::png: return "PNG";
    case PictureFormat::gif: return "GIF";
    case PictureFormat::icon: return "ICO";
    case PictureFormat::pcx: return "PCX";
    case PictureFormat::none: break;
    }
    return "";
}

} // namespace

ImageCheck checkIcon(const ByteString& ico) {
    ImageCheck c;
    c.format = "ICO";
    std::optional<std::vector<IconImage>> images = readIconDirectory(ico);
    // The word at offset 2 must be 1, so a cursor file, which checkCover accepts, is refused as a
    // window icon.
    if (!images || readLe16(ico.data() + 2) != 1) {
        c.error = "not an .ico file (no icon directory)";
        return c;
    }
    WindowIconChoice choice = chooseWindowIcons(ico);
    std::string problems;
    int shown = 0;
    for (const auto& [which, image] : {std::pair{"big", &choice.big}, std::pair{"small", &choice.small}}) {
        if (!*image) continue;
        std::string problem = iconImageProblem(**image);
        if (problem.empty()) {
            ++shown;
            // The size reported is that of the widest image without a problem.
            if ((*image)->width > c.width) { c.width = (*image)->width; c.height = (*image)->height; }
        } else {
            problems += std::string(problems.empty() ? "" : "; ") + "the image for the " + which + " icon (" +
                        std::to_string((*image)->width) + "x" + std::to_string((*image)->height) + ") is " + problem;
        }
    }
    // One bad image is an error even when the other would show.
    if (shown == 0) c.error = problems.empty() ? "the .ico file holds no usable image" : problems;
    else if (!problems.empty()) c.error = problems;
    return c;
}

ImageCheck checkCover(const ByteString& picture) {
    ImageCheck c;
    const PictureFormat format = sniffPictureFormat(picture);
    c.format = formatName(format);
    const unsigned char* p = picture.data();
    switch (format) {
    case PictureFormat::none:
        c.error = "not a picture the installer shows (BMP, JPEG, PNG, GIF, ICO, CUR or PCX)";
        return c;
    case PictureFormat::gif:
        // Both size words end by byte 10, but the whole 13-byte opening of a GIF is required.
        if (picture.size() < 13) { c.error = "a GIF cut short before its size"; return c; }
        c.width = readLe16(p + 6);
        c.height = readLe16(p + 8);
        if (c.width < 1 || c.height < 1 || c.width > kMaxPictureSide || c.height > kMaxPictureSide)
            c.error = "a GIF of " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                      " pixels, which the installer does not show";
        return c;
    case PictureFormat::icon: {
        std::optional<std::vector<IconImage>> images = readIconDirectory(picture);
        if (!images) { c.error = "not an .ico or .cur file (no icon directory)"; return c; }
        c.format = readLe16(p + 2) == 1 ? "ICO" : "CUR";
        const IconImage& first = images->front();
        std::string problem = iconImageProblem(first);
        if (!problem.empty()) c.error = "its first image, the one the panel draws, is " + problem;
        c.width = first.width;
        c.height = first.height;
        return c;
    }
    default: {
        // The decoder gives no reason when it fails, so the message lists the possible ones.
        std::optional<Picture> decoded = decodePortablePicture(picture, kCoverPanelWidth, kCoverPanelHeight);
        if (!decoded) {
            c.error = "a " + c.format + " file the installer cannot decode (truncated, damaged, or larger than " +
                      std::to_string(kMaxPictureSide) + " pixels a side)";
            return c;
        }
        c.width = decoded->width;
        c.height = decoded->height;
        return c;
    }
    }
}

} // namespace onesetup::tools
