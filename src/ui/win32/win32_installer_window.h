// The installer's one window in plain Win32 (ANSI entry points, GBK texts),
// built from the layout table, with the keyboard handling the installer
// promises: Esc closes, Enter presses nothing, Tab and Shift+Tab follow the
// installer's focus order, whichever control has the focus.
#pragma once

#include "platform/platform.h"
#include "ui/installer_window.h"
#include "ui/picture_scaling.h"
#include "ui/win32/cover_panel.h"
#include "ui/win32/scoped_win.h"

#include <windows.h>

#include <array>
#include <functional>

namespace onesetup {

class Win32InstallerWindow : public InstallerWindow {
public:
    Win32InstallerWindow(PlatformServices& platform, Text makerAddress);
    ~Win32InstallerWindow() override = default;
    Win32InstallerWindow(const Win32InstallerWindow&) = delete;
    Win32InstallerWindow& operator=(const Win32InstallerWindow&) = delete;

    // Before run: the window follows the display's scale (its DPI), and
    // `extraCovers` join the cover for the scales they are made for.
    void enableHighDpi(std::vector<ScaledPicture> extraCovers);

    // Creates the window and its controls hidden, raises the created event,
    // shows the window and runs the message loop until the window is gone.
    // `closedWhileBusy` runs when the window is destroyed while a handler
    // is still in progress (paused inside it); it is expected not to
    // return. False when the window could not be created.
    bool run(const WindowHandlers& handlers, std::function<void()> closedWhileBusy);

    // The operations the page flow drives (window_operations.cpp).
    Text getText(Control c) override;
    void setText(Control c, const Text& text) override;
    void setVisible(Control c, bool visible) override;
    void setEnabled(Control c, bool enabled) override;
    bool isEnabled(Control c) override;
    Placement getPlacement(Control c) override;
    void moveControl(Control c, const PlacementChange& change) override;
    void setProgress(int32_t percent) override;
    void setWindowIcon(const ByteString& iconFile) override;
    void setCoverPicture(const ByteString& picture) override;
    void openLinkPage(const Text& address) override;
    uint32_t ownerProcessId() override;
    bool windowExists() override;
    bool controlPresent(Control c) override;

private:
    // Creation and the window procedures (win32_installer_window.cpp).
    static bool registerClasses(HINSTANCE instance);
    static LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK panelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK labelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handleWindow(UINT msg, WPARAM wp, LPARAM lp);
    bool createControls();
    HWND createControl(const ControlLayout& l, HWND parent);
    HWND handleOf(Control c) const;
    std::optional<Control> controlOf(HWND w) const;
    void raise(const std::function<void()>& handler);

    // The display scale (win32_installer_window.cpp). Every layout number
    // is scaled by dpi_ / 96; at 96 the window is exactly the one without
    // the high-DPI option.
    void makeFonts();
    HFONT fontFor(ControlKind kind) const;
    // Moves to the new scale: `suggested` is where Windows wants the
    // window (WM_DPICHANGED), else it is centred again.
    void rescale(int32_t dpi, const RECT* suggested);
    void chooseIcons();

    // The cover panel (cover_panel.cpp).
    static LRESULT CALLBACK coverProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);

    // Focus and keys (focus_and_keys.cpp).
    static LRESULT CALLBACK keyProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
    bool handleKey(UINT msg, WPARAM key);
    bool canTakeFocus(Control c) const;
    void focusByRule();
    void moveFocus(bool forward);
    void passFocusOnFrom(Control leaving);

    PlatformServices& platform_;
    Text makerAddress_;
    WindowHandlers handlers_;
    std::function<void()> closedWhileBusy_;
    HWND window_ = nullptr;
    std::array<HWND, kControlCount + 1> controls_{};
    ScopedFont font12_;
    ScopedFont scaledGuiFont_;  // the GUI font at dpi_, where it is not the stock one
    bool highDpi_ = false;
    int32_t dpi_ = kBaseDpi;
    ByteString iconFile_;
    ScopedIcon bigIcon_, smallIcon_;
    CoverPicture cover_;
    int handlerDepth_ = 0;
};

} // namespace onesetup
