// The display scale for a high-DPI window. The functions Windows added for
// it over the years are looked up by name, so that the installer still
// starts on the Windows versions before them and falls back to what those
// had.
#pragma once

#include <windows.h>

#include <cstdint>

namespace onesetup {

// Asks for per-monitor awareness (v2), the same as the manifest declares,
// for a copy of the installer whose manifest was lost; where Windows has
// no such call or refuses it, system awareness. A process the manifest has
// already made aware keeps what the manifest gave it. Before any window.
void becomeDpiAware();

// The DPI the system's scale gives (the primary display's at log-on).
int32_t systemDpi();
// The DPI of the display the window stands on; the system's where Windows
// cannot tell one display from another.
int32_t dpiOfWindow(HWND window);
// A system metric (SM_CXICON, SM_CXSMICON, ...) at `dpi`.
int32_t systemMetricAt(int metric, int32_t dpi);

} // namespace onesetup
