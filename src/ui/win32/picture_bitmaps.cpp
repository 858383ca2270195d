#include "ui/win32/picture_bitmaps.h"

#include "ui/picture.h"
#include "ui/picture_scaling.h"
#include "ui/window_layout.h"

#include <ole2.h>
#include <olectl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace onesetup {

ScopedIcon iconFromImage(const IconImage& image, int32_t side) {
    if (image.data.empty()) return ScopedIcon();
    // The image starts at any offset in the file; the call wants aligned bytes.
    std::vector<DWORD> aligned((static_cast<std::size_t>(image.data.size()) + 3) / 4);
    std::memcpy(aligned.data(), image.data.data(), static_cast<std::size_t>(image.data.size()));
    return ScopedIcon(CreateIconFromResourceEx(reinterpret_cast<PBYTE>(aligned.data()),
                                               static_cast<DWORD>(image.data.size()), TRUE, 0x00030000,
                                               side > 0 ? side : image.width, side > 0 ? side : image.height,
                                               LR_DEFAULTCOLOR));
}

namespace {

// A picture's size only counts once there is a bitmap to tile with it.
CoverBitmap coverOf(ScopedBitmap bitmap, int32_t width, int32_t height) {
    CoverBitmap cover;
    if (!bitmap) return cover;
    cover.bitmap = std::move(bitmap);
    cover.width = width;
    cover.height = height;
    return cover;
}

uint32_t buttonFaceRgb() {
    COLORREF c = GetSysColor(COLOR_BTNFACE);
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// A w x h bitmap that `draw` paints on after it is filled with the button
// face, so what GIFs and icons leave transparent shows the panel's colour.
template <typename Draw>
ScopedBitmap drawOverButtonFace(HDC like, int32_t w, int32_t h, Draw draw) {
    ScopedMemoryDc dc(CreateCompatibleDC(like));
    ScopedBitmap bitmap(CreateCompatibleBitmap(like, w, h));
    SelectedObject selected(dc.get(), bitmap.get());
    RECT all = {0, 0, w, h};
    FillRect(dc.get(), &all, GetSysColorBrush(COLOR_BTNFACE));
    draw(dc.get());
    return bitmap;
}

ScopedBitmap bitmapOfPicture(HDC like, const Picture& p) {
    if (p.keptWidth < 1 || p.keptHeight < 1) return ScopedBitmap();
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = p.keptWidth;
    bi.bmiHeader.biHeight = -p.keptHeight;  // rows from the top
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    ScopedBitmap bmp(CreateDIBSection(like, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (bmp && bits) std::memcpy(bits, p.pixels.data(), p.pixels.size() * sizeof(uint32_t));
    return bmp;
}

CoverBitmap bitmapOfPortable(HDC like, const ByteString& bytes, int32_t keepW, int32_t keepH) {
    std::optional<Picture> p = decodePortablePicture(bytes, keepW, keepH);
    if (!p) return {};
    int32_t w = p->width, h = p->height;
    return coverOf(bitmapOfPicture(like, overBackground(std::move(*p), buttonFaceRgb())), w, h);
}

// The system's picture object for the bytes; empty when it cannot read them.
ComPtr<IPicture> loadSystemPicture(const ByteString& bytes) {
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes.size()));
    if (!mem) return {};
    std::memcpy(GlobalLock(mem), bytes.data(), static_cast<std::size_t>(bytes.size()));
    GlobalUnlock(mem);
    // Once the stream exists it frees the memory; until then it is ours.
    ComPtr<IStream> stream;
    if (CreateStreamOnHGlobal(mem, TRUE, stream.put()) != S_OK) {
        GlobalFree(mem);
        return {};
    }
    ComPtr<IPicture> picture;
    if (OleLoadPicture(stream.get(), bytes.size(), FALSE, IID_IPicture, reinterpret_cast<void**>(picture.put())) != S_OK)
        return {};
    return picture;
}

// GIF through the system's picture object.
CoverBitmap bitmapOfGif(HDC like, const ByteString& bytes, int32_t keepW, int32_t keepH) {
    ComPtr<IPicture> picture = loadSystemPicture(bytes);
    if (!picture) return {};
    OLE_XSIZE_HIMETRIC hmWidth = 0;
    OLE_YSIZE_HIMETRIC hmHeight = 0;
    picture->get_Width(&hmWidth);
    picture->get_Height(&hmHeight);
    int32_t w = MulDiv(hmWidth, GetDeviceCaps(like, LOGPIXELSX), 2540);
    int32_t h = MulDiv(hmHeight, GetDeviceCaps(like, LOGPIXELSY), 2540);
    if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide) return {};
    auto render = [&](HDC dc) { picture->Render(dc, 0, 0, w, h, 0, hmHeight, hmWidth, -hmHeight, nullptr); };
    return coverOf(drawOverButtonFace(like, std::min(w, keepW), std::min(h, keepH), render), w, h);
}

// The first image of an icon or cursor file, at its own size.
CoverBitmap bitmapOfIcon(HDC like, const ByteString& bytes, int32_t keepW, int32_t keepH) {
    std::optional<std::vector<IconImage>> images = readIconDirectory(bytes);
    if (!images) return {};
    const IconImage& first = images->front();
    ScopedIcon icon = iconFromImage(first);
    if (!icon) return {};
    auto drawIcon = [&](HDC dc) { DrawIconEx(dc, 0, 0, icon.get(), first.width, first.height, 0, nullptr, DI_NORMAL); };
    return coverOf(drawOverButtonFace(like, std::min(first.width, keepW), std::min(first.height, keepH), drawIcon),
                   first.width, first.height);
}

// The pixels of a cover bitmap, read back as a picture of that size.
std::optional<Picture> pixelsOf(HDC like, const CoverBitmap& cover) {
    BITMAP b;
    if (!cover.bitmap || !GetObjectA(cover.bitmap.get(), sizeof b, &b)) return std::nullopt;
    std::optional<Picture> p = startPicture(cover.width, cover.height, b.bmWidth, b.bmHeight);
    if (!p) return std::nullopt;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = b.bmWidth;
    bi.bmiHeader.biHeight = -b.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    if (!GetDIBits(like, cover.bitmap.get(), 0, static_cast<UINT>(b.bmHeight), p->pixels.data(), &bi, DIB_RGB_COLORS))
        return std::nullopt;
    for (uint32_t& px : p->pixels) px |= 0xFF000000u;
    return p;
}

} // namespace

CoverBitmap scaledCoverBitmapOf(HDC like, const ByteString& bytes, int32_t scalePercent, int32_t dpi,
                                int32_t keepWidth, int32_t keepHeight) {
    // Decoded first as far as the panel could show of it at this scale, and
    // two pixels more for the filter; then resampled to its drawn size.
    auto sourceKeep = [&](int32_t keep) {
        return static_cast<int32_t>((static_cast<int64_t>(keep) * kBaseDpi * scalePercent + int64_t(dpi) * 100 - 1) /
                                    (int64_t(dpi) * 100)) + 2;
    };
    const int32_t sourceWidth = sourceKeep(keepWidth), sourceHeight = sourceKeep(keepHeight);
    std::optional<Picture> source;
    switch (sniffPictureFormat(bytes)) {
    case PictureFormat::gif:
    case PictureFormat::icon: source = pixelsOf(like, coverBitmapOf(like, bytes, sourceWidth, sourceHeight)); break;
    case PictureFormat::none: return {};
    default:
        source = decodePortablePicture(bytes, sourceWidth, sourceHeight);
        if (source) source = overBackground(std::move(*source), buttonFaceRgb());
    }
    if (!source) return {};
    const int32_t w = coverSideAt(source->width, scalePercent, dpi), h = coverSideAt(source->height, scalePercent, dpi);
    if (w == source->width && h == source->height) return coverBitmapOf(like, bytes, keepWidth, keepHeight);
    return coverOf(bitmapOfPicture(like, resampledPicture(*source, w, h, keepWidth, keepHeight)), w, h);
}

CoverBitmap coverBitmapOf(HDC like, const ByteString& bytes, int32_t keepWidth, int32_t keepHeight) {
    switch (sniffPictureFormat(bytes)) {
    case PictureFormat::gif: return bitmapOfGif(like, bytes, keepWidth, keepHeight);
    case PictureFormat::icon: return bitmapOfIcon(like, bytes, keepWidth, keepHeight);
    case PictureFormat::none: return {};
    default: return bitmapOfPortable(like, bytes, keepWidth, keepHeight);
    }
}

} // namespace onesetup
