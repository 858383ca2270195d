// Small pieces the window's source files share; not part of its interface.
#pragma once

#include "base/text.h"
#include "ui/win32/win32_installer_window.h"

#include <windows.h>

namespace onesetup {

// Our window classes keep their Win32InstallerWindow in the user data,
// handed over as the creation parameter.
inline Win32InstallerWindow* selfOf(HWND w) {
    return reinterpret_cast<Win32InstallerWindow*>(GetWindowLongPtrA(w, GWLP_USERDATA));
}

inline void remember(HWND w, LPARAM createParams) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(createParams);
    SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
}

Text windowText(HWND w);

} // namespace onesetup
