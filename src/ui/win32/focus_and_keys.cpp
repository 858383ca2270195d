#include "ui/win32/win32_installer_window.h"

#include <commctrl.h>

#include <vector>

namespace onesetup {

bool Win32InstallerWindow::canTakeFocus(Control c) const {
    HWND w = handleOf(c);
    return IsWindowVisible(w) && IsWindowEnabled(w);
}

void Win32InstallerWindow::focusByRule() {
    std::optional<Control> first = nextTabStop(tabCycle([this](Control c) { return canTakeFocus(c); }), std::nullopt, true);
    if (first) SetFocus(handleOf(*first));
}

void Win32InstallerWindow::moveFocus(bool forward) {
    std::vector<Control> cycle = tabCycle([this](Control c) { return canTakeFocus(c); });
    std::optional<Control> next = nextTabStop(cycle, controlOf(GetFocus()), forward);
    if (!next) return;
    // Tab is a keyboard user: let the focused control show its focus.
    SendMessageA(window_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    SetFocus(handleOf(*next));
}

// A control that is about to lose the ability to hold the focus hands it to
// the tab stop after it, as Tab would.
void Win32InstallerWindow::passFocusOnFrom(Control leaving) {
    std::vector<Control> cycle = tabCycle([&](Control c) { return c == leaving || canTakeFocus(c); });
    std::optional<Control> next = nextTabStop(cycle, leaving, true);
    if (next && *next != leaving) SetFocus(handleOf(*next));
}

// Keys of our own: Esc closes, Tab and Shift+Tab move the focus, Enter
// presses nothing. True when the key was taken.
bool Win32InstallerWindow::handleKey(UINT msg, WPARAM key) {
    if (msg == WM_KEYDOWN) {
        switch (key) {
        case VK_ESCAPE: PostMessageA(window_, WM_CLOSE, 0, 0); return true;
        case VK_TAB: moveFocus((GetKeyState(VK_SHIFT) & 0x8000) == 0); return true;
        case VK_RETURN: return true;
        }
    }
    if (msg == WM_CHAR) return key == '\t' || key == 0x1B || key == '\r' || key == '\n';
    return false;
}

// Buttons and edit boxes see their keys before the window does; the
// installer's keys must work whichever of them has the focus.
LRESULT CALLBACK Win32InstallerWindow::keyProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR self) {
    if (reinterpret_cast<Win32InstallerWindow*>(self)->handleKey(msg, wp)) return 0;
    return DefSubclassProc(w, msg, wp, lp);
}

} // namespace onesetup
