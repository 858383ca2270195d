/*
 * Keeps the cover picture's bytes, turns them into a bitmap when the panel paints, and tiles that
 * bitmap over the button face. replace, addScaled and setDpi store what they are given and mark
 * the bitmap stale; paint sees the mark and calls decode, which picks the picture nearest the
 * display scale. The panel's window procedure sends WM_PAINT to paint and turns a mouse release
 * into the coverReleased handler.
 */
#include "ui/win32/cover_panel.h"

#include "ui/picture.h"
#include "ui/win32/win32_window_internal.h"

#include <utility>

namespace onesetup {

void CoverPicture::replace(const ByteString& bytes) {
    shown_ = CoverBitmap();
    first_ = bytes;
    stale_ = !first_.empty();
}

void CoverPicture::addScaled(std::vector<ScaledPicture> pictures) {
    scaled_ = std::move(pictures);
    stale_ = !first_.empty();
}

void CoverPicture::setDpi(int32_t dpi) {
    if (dpi == dpi_) return;
    dpi_ = dpi;
    shown_ = CoverBitmap();
    stale_ = !first_.empty();
}

CoverBitmap CoverPicture::decode(HDC dc, const RECT& client) const {
    if (dpi_ == kBaseDpi && scaled_.empty()) return coverBitmapOf(dc, first_, client.right, client.bottom);
    std::vector<int32_t> scales = {kFirstCoverScale};
    for (const ScaledPicture& p : scaled_) scales.push_back(p.scalePercent);
    // Index 0 stands for the first cover, so a higher index is one past its place in scaled_: a
    // choice of 2 reads scaled_[1].
    const int32_t chosen = nearestCoverScale(scales, dpi_);
    if (chosen > 0) {
        const ScaledPicture& p = scaled_[static_cast<std::size_t>(chosen - 1)];
        CoverBitmap b = scaledCoverBitmapOf(dc, p.bytes, p.scalePercent, dpi_, client.right, client.bottom);
        if (b.bitmap) return b;
        // A picture for this scale that shows nothing leaves the first one.
    }
    return scaledCoverBitmapOf(dc, first_, kFirstCoverScale, dpi_, client.right, client.bottom);
}

void CoverPicture::paint(HDC dc, const RECT& client) {
    if (stale_) {
        // Cleared before decoding, so bytes that give no bitmap are not decoded again at each
        // paint.
        stale_ = false;
        shown_ = decode(dc, client);
    }
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    if (!shown_.bitmap) return;
    ScopedMemoryDc source(CreateCompatibleDC(dc));
    // Destroyed before source, so the bitmap is out of the context when the context is deleted.
    SelectedObject selected(source.get(), shown_.bitmap.get());
    for (const TileRect& t : tilePlacements(client.right, client.bottom, shown_.width, shown_.height))
        BitBlt(dc, t.left, t.top, t.width, t.height, source.get(), 0, 0, SRCCOPY);
}

namespace {

// The keys held at the release, as the cover handler takes them.
int32_t heldKeys(WPARAM wp) {
    return ((wp & MK_CONTROL) ? 1 : 0) | ((wp & MK_SHIFT) ? 2 : 0) | (GetKeyState(VK_MENU) < 0 ? 4 : 0);
}

} // namespace

LRESULT CALLBACK Win32InstallerWindow::coverProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) remember(w, lp);
    Win32InstallerWindow* self = selfOf(w);
    switch (msg) {
    case WM_ERASEBKGND: return 1;  // painted whole in WM_PAINT
    case WM_PAINT: {
        PaintDc paint(w);
        RECT client;
        GetClientRect(w, &client);
        if (self) self->cover_.paint(paint.get(), client);
        return 0;
    }
    case WM_LBUTTONUP:
        if (self && self->handlers_.coverReleased) {
            int32_t keys = heldKeys(wp);
            // LOWORD is unsigned; the cast to int16_t keeps a negative coordinate, so 0xFFFB
            // arrives as -5.
            int32_t x = static_cast<int16_t>(LOWORD(lp)), y = static_cast<int16_t>(HIWORD(lp));
            self->raise([self, x, y, keys] { self->handlers_.coverReleased(x, y, keys); });
        }
        return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

} // namespace onesetup
