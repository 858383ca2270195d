/*
 * Makes the process DPI aware and answers what the DPI of the system or a window is, trying the
 * newer user32 function first and older calls after it. dpiOfWindow and systemMetricAt both lean
 * on systemDpi when their own function is absent.
 */
#include "ui/win32/dpi_awareness.h"

#include "ui/window_layout.h"

namespace onesetup {

namespace {

// The awareness contexts are pseudo-handles of fixed value.
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));

// Null when user32 exports no such name, which each caller tests before calling. GetModuleHandleA
// adds no reference, so there is none to give back.
template <typename Function>
Function user32Function(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), name)));
}

} // namespace

void becomeDpiAware() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    using SetAware = BOOL(WINAPI*)();
    if (auto setContext = user32Function<SetContext>("SetProcessDpiAwarenessContext")) {
        if (setContext(kPerMonitorAwareV2)) return;
        // Already set, by the manifest: what it gave stands.
        if (GetLastError() == ERROR_ACCESS_DENIED) return;
    }
    if (auto setAware = user32Function<SetAware>("SetProcessDPIAware")) setAware();
}

int32_t systemDpi() {
    using GetForSystem = UINT(WINAPI*)();
    if (auto forSystem = user32Function<GetForSystem>("GetDpiForSystem")) return static_cast<int32_t>(forSystem());
    HDC screen = GetDC(nullptr);
    int32_t dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : kBaseDpi;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kBaseDpi;
}

int32_t dpiOfWindow(HWND window) {
    using GetForWindow = UINT(WINAPI*)(HWND);
    if (auto forWindow = user32Function<GetForWindow>("GetDpiForWindow")) {
        UINT dpi = forWindow(window);
        // Zero means Windows did not accept the window handle.
        if (dpi > 0) return static_cast<int32_t>(dpi);
    }
    return systemDpi();
}

int32_t systemMetricAt(int metric, int32_t dpi) {
    using MetricForDpi = int(WINAPI*)(int, UINT);
    if (auto forDpi = user32Function<MetricForDpi>("GetSystemMetricsForDpi")) return forDpi(metric, static_cast<UINT>(dpi));
    // A metric of 32 with the system at 96 DPI becomes 48 at 144.
    return mulDiv(GetSystemMetrics(metric), dpi, systemDpi());
}

} // namespace onesetup
