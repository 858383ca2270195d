// The installer window's fixed layout: its controls in list order, where
// they stand, what they start with, and the focus order that Tab follows.
// Portable, so that the page flow and its tests see the same table as the
// Windows window that is built from it.
#pragma once

#include "base/text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace onesetup {

// The window itself and its twelve controls, numbered in list order. The
// list order breaks ties in the focus rule.
enum class Control : int32_t {
    window = 0,
    超级链接框1 = 1,
    ZIP压缩 = 2,
    进度条1 = 3,
    标签2 = 4,
    按钮浏览 = 5,
    编辑框路径 = 6,
    标签1 = 7,
    图片框选择目录 = 8,
    画板版权图片 = 9,
    按钮拒绝 = 10,
    按钮接受 = 11,
    编辑框显示内容 = 12,
};
constexpr int32_t kControlCount = 12;

enum class ControlKind {
    hyperlink,      // never shown; holds the web address it opens
    archive,        // the archive component; nothing on the screen
    progressBar,
    label,
    button,
    folderEdit,     // one line, read-only
    panel,          // plain container
    coverPanel,     // tiled picture, reports the left button's release
    contentEdit,    // multi-line, read-only, vertical scroll bar
};

constexpr int32_t kNoTabStop = -1;

struct ControlLayout {
    Control control;
    ControlKind kind;
    Control parent;
    int32_t left, top, width, height;
    const char* text;  // initial caption (GBK), nullptr for none
    bool visible;      // the control's own flag
    int32_t tabOrder;  // kNoTabStop for none
};

constexpr int32_t kWindowWidth = 520;
constexpr int32_t kWindowHeight = 380;
// The cover panel: a larger picture is cut off, which the builder warns of.
constexpr int32_t kCoverPanelWidth = 94;
constexpr int32_t kCoverPanelHeight = 300;

// All twelve controls in list order.
const std::array<ControlLayout, kControlCount>& controlLayouts();
const ControlLayout& layoutOf(Control c);
// A stable numeric id for a control, as the Windows window gives it.
inline int32_t controlId(Control c) { return 100 + static_cast<int32_t>(c); }

struct Point { int32_t x = 0, y = 0; };
// The window's outer top-left corner when centred on a screen of that size.
Point centredWindowOrigin(int32_t screenWidth, int32_t screenHeight);

struct Placement {
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Placement& o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
    bool operator!=(const Placement& o) const { return !(*this == o); }
};

// The optional parts of a move; a width or height of -1 counts as not given.
struct PlacementChange {
    std::optional<int32_t> left, top, width, height;
};

// --- display scale -----------------------------------------------------------
//
// Every number above is in pixels at 96 DPI. A high-DPI window scales each
// of them by its DPI / 96, each number on its own and rounded as Windows'
// MulDiv rounds (to the nearest, halves away from zero), so that at 96 DPI
// every number is exactly the one above.
constexpr int32_t kBaseDpi = 96;

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c
// is 0 or the result does not fit, as Windows' MulDiv answers.
int32_t mulDiv(int32_t a, int32_t b, int32_t c);
// A layout number at `dpi`, and a number at `dpi` back in layout pixels.
// For any dpi of 96 or more, the second undoes the first exactly.
int32_t scaledForDpi(int32_t value, int32_t dpi);
int32_t unscaledForDpi(int32_t value, int32_t dpi);

// The twelve controls with their places and sizes at `dpi`.
std::array<ControlLayout, kControlCount> controlLayoutsAt(int32_t dpi);
struct WindowSize { int32_t width = 0, height = 0; };
WindowSize windowSizeAt(int32_t dpi);
// Centred as above, for the window's size at `dpi`.
Point centredWindowOriginAt(int32_t screenWidth, int32_t screenHeight, int32_t dpi);

// Where a control stands after a move: left and top shift the rectangle,
// width and height then size it from its (possibly new) corner. Nothing is
// clamped.
Placement movedPlacement(const Placement& current, const PlacementChange& change);

// A placement's four numbers at `dpi`, and back in layout pixels.
Placement scaledPlacement(const Placement& p, int32_t dpi);
Placement unscaledPlacement(const Placement& p, int32_t dpi);
// A move's given numbers at `dpi`; a width or height of -1 stays "not given".
PlacementChange scaledChange(const PlacementChange& change, int32_t dpi);

// The progress bar's position for a requested one.
int32_t clampProgress(int32_t percent);

// Focus order. `available` says whether a control can take the focus now
// (visible with its parents, and enabled).
template <class Available>
std::vector<Control> tabCycle(Available available);
// The tab stop that Tab (forward) or Shift+Tab reaches from `from`; a `from`
// outside the cycle starts at its beginning or its end. nullopt when no tab
// stop can take the focus.
std::optional<Control> nextTabStop(const std::vector<Control>& cycle, std::optional<Control> from, bool forward);

// Captions and texts of the two pages (GBK).
extern const char* const kCaptionAccept;   // "接 受"
extern const char* const kCaptionInstall;  // "安 装"
extern const char* const kCaptionReject;   // "拒 绝"
extern const char* const kCaptionCancel;   // "取 消"
extern const char* const kBrowsePrompt;    // "请选择要安装到目录文件夹"

// --- template implementation ------------------------------------------------

// Tab stops in ascending value; among equal values the later in the list
// comes first.
std::vector<Control> tabStopOrder();

template <class Available>
std::vector<Control> tabCycle(Available available) {
    std::vector<Control> cycle;
    for (Control c : tabStopOrder())
        if (available(c)) cycle.push_back(c);
    return cycle;
}

} // namespace onesetup
