#include "ui/win32/win32_installer_window.h"

#include "ui/icon_directory.h"
#include "ui/win32/dpi_awareness.h"
#include "ui/win32/picture_bitmaps.h"
#include "ui/win32/win32_window_internal.h"

#include <commctrl.h>

#include <optional>

namespace onesetup {

namespace {

// The window shows an icon until it is given the next one, so `held` frees
// the old one only after the window has let go of it.
void replaceIcon(HWND window, WPARAM which, const std::optional<IconImage>& image, int32_t side, ScopedIcon& held) {
    if (!image) return;
    ScopedIcon icon = iconFromImage(*image, side);
    if (!icon) return;
    SendMessageA(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon.get()));
    held = std::move(icon);
}

} // namespace

Text Win32InstallerWindow::getText(Control c) {
    HWND w = handleOf(c);
    return IsWindow(w) ? windowText(w) : Text();
}

void Win32InstallerWindow::setText(Control c, const Text& text) {
    HWND w = handleOf(c);
    if (IsWindow(w)) SetWindowTextA(w, text.c_str());
}

void Win32InstallerWindow::setVisible(Control c, bool visible) {
    HWND w = handleOf(c);
    if (!IsWindow(w)) return;
    HWND focus = GetFocus();
    bool heldFocus = focus && (focus == w || IsChild(w, focus));
    if (c == Control::window) ShowWindow(w, visible ? SW_SHOW : SW_HIDE);
    else ShowWindow(w, visible ? SW_SHOWNA : SW_HIDE);
    if (!visible && heldFocus && c != Control::window) focusByRule();
}

bool Win32InstallerWindow::isEnabled(Control c) { return IsWindowEnabled(handleOf(c)) != 0; }

void Win32InstallerWindow::setEnabled(Control c, bool enabled) {
    HWND w = handleOf(c);
    if (!IsWindow(w)) return;
    if (!enabled && GetFocus() == w) passFocusOnFrom(c);
    EnableWindow(w, enabled ? TRUE : FALSE);
}

Placement Win32InstallerWindow::getPlacement(Control c) {
    HWND w = handleOf(c);
    RECT r;
    if (!IsWindow(w) || !GetWindowRect(w, &r)) return {};
    if (c != Control::window) MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    // In layout pixels: every number the window is given was scaled from
    // one, so this gives back exactly what it was given.
    return unscaledPlacement({r.left, r.top, r.right - r.left, r.bottom - r.top}, dpi_);
}

void Win32InstallerWindow::moveControl(Control c, const PlacementChange& change) {
    HWND w = handleOf(c);
    if (!IsWindow(w)) return;
    Placement now = getPlacement(c);
    Placement next = movedPlacement(now, change);
    if (next == now) return;
    const Placement at = scaledPlacement(next, dpi_);
    MoveWindow(w, at.left, at.top, at.width, at.height, TRUE);
}

void Win32InstallerWindow::setProgress(int32_t percent) {
    HWND w = handleOf(Control::进度条1);
    if (IsWindow(w)) SendMessageA(w, PBM_SETPOS, static_cast<WPARAM>(clampProgress(percent)), 0);
}

void Win32InstallerWindow::setWindowIcon(const ByteString& iconFile) {
    if (!IsWindow(window_)) return;
    iconFile_ = iconFile;
    chooseIcons();
}

void Win32InstallerWindow::chooseIcons() {
    if (iconFile_.empty()) return;
    // Whatever cannot be made keeps the program's own icon. At 96 DPI each
    // image keeps its own size; at other scales it is made at the size the
    // system draws icons there.
    const bool scaled = dpi_ != kBaseDpi;
    WindowIconChoice choice = highDpi_ ? chooseWindowIconsAt(iconFile_, dpi_) : chooseWindowIcons(iconFile_);
    replaceIcon(window_, ICON_BIG, choice.big, scaled ? systemMetricAt(SM_CXICON, dpi_) : 0, bigIcon_);
    replaceIcon(window_, ICON_SMALL, choice.small, scaled ? systemMetricAt(SM_CXSMICON, dpi_) : 0, smallIcon_);
}

void Win32InstallerWindow::setCoverPicture(const ByteString& picture) {
    cover_.replace(picture);
    HWND panel = handleOf(Control::画板版权图片);
    if (IsWindow(panel)) InvalidateRect(panel, nullptr, TRUE);
}

void Win32InstallerWindow::openLinkPage(const Text& address) {
    if (address.empty()) return;
    HWND link = handleOf(Control::超级链接框1);
    if (IsWindow(link)) SetWindowTextA(link, address.c_str());
    platform_.openWebAddress(address);
}

uint32_t Win32InstallerWindow::ownerProcessId() {
    DWORD pid = 0;
    GetWindowThreadProcessId(window_, &pid);
    return pid;
}

bool Win32InstallerWindow::windowExists() { return IsWindow(window_) != FALSE; }

bool Win32InstallerWindow::controlPresent(Control c) {
    HWND control = handleOf(c);
    return IsWindow(control) && GetParent(control) == window_;
}

} // namespace onesetup
