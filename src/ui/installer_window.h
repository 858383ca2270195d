// The operations that the installer's logic performs on its one window, and
// the events the window raises. Controls are named by their layout names.
// Windows implements the window for real; host tests use a recording fake.
#pragma once

#include "base/text.h"
#include "ui/window_layout.h"

#include <cstdint>
#include <functional>

namespace onesetup {

class InstallerWindow {
public:
    virtual ~InstallerWindow() = default;

    // An edit box's content, a button's caption, the window's title.
    virtual Text getText(Control c) = 0;
    // Replaces the whole text; an edit box then shows its first line.
    virtual void setText(Control c, const Text& text) = 0;
    // Hiding the folder panel hides its members with it.
    virtual void setVisible(Control c, bool visible) = 0;
    virtual void setEnabled(Control c, bool enabled) = 0;
    // Whether the control takes presses (as setEnabled left it).
    virtual bool isEnabled(Control c) = 0;
    // Left and top in the parent's client area, outer width and height.
    virtual Placement getPlacement(Control c) = 0;
    virtual void moveControl(Control c, const PlacementChange& change) = 0;
    // Clamped to 0..100.
    virtual void setProgress(int32_t percent) = 0;
    // The bytes of an .ico (or .cur) file; anything else keeps the program's icon.
    virtual void setWindowIcon(const ByteString& iconFile) = 0;
    // The cover panel's picture, tiled; bytes that form no picture leave it plain.
    virtual void setCoverPicture(const ByteString& picture) = 0;
    // The hyperlink control takes the address and opens it; empty opens nothing.
    virtual void openLinkPage(const Text& address) = 0;

    // The id of the process that owns the window.
    virtual uint32_t ownerProcessId() = 0;
    // Whether the window still exists, and whether a control still sits on
    // it: what the archive component asks before each progress event.
    virtual bool windowExists() = 0;
    virtual bool controlPresent(Control c) = 0;
};

// The window's events with a handler. An empty function handles nothing.
struct WindowHandlers {
    std::function<void()> created;
    std::function<void()> acceptClicked;
    std::function<void()> rejectClicked;
    std::function<void()> browseClicked;
    // Pointer x, y in the cover panel's client area; Ctrl 1 | Shift 2 | Alt 4.
    std::function<void(int32_t x, int32_t y, int32_t keys)> coverReleased;
};

} // namespace onesetup
