// The layout's arithmetic: centring, moves, the progress clamp and the focus
// order that Tab follows.
#include "recording_window.h"

#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include <set>

using namespace onesetup;
using namespace onesetup::test;

namespace {

TEST(WindowLayout, CentredOnTheWholeScreenWithIntegerDivision) {
    // The window is 520 x 380: (1024 - 520) / 2 = 252, and 1025 gives the same because the half is
    // cut off. On a screen smaller than the window the origin turns negative and is not pulled
    // back to 0.
    struct { int32_t w, h, left, top; } cases[] = {
        {1024, 768, 252, 194}, {1025, 769, 252, 194}, {800, 600, 140, 110}, {500, 300, -10, -40}};
    for (auto c : cases) {
        Point p = centredWindowOrigin(c.w, c.h);
        EXPECT_EQ(p.x, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.top) << c.w << "x" << c.h;
    }
}

TEST(WindowLayout, MoveShiftsThenSizesFromTheNewCorner) {
    const Placement content{107, 8, 400, 300};
    // Only the sizes treat -1 as not given. A position may be any number, so -50 is taken as it
    // stands, and so are a width of 0 and a height of -7.
    struct { const char* what; PlacementChange change; Placement expected; } cases[] = {
        {"height only", {std::nullopt, std::nullopt, std::nullopt, 216}, {107, 8, 400, 216}},
        {"left and top keep the size", {5, 6, std::nullopt, std::nullopt}, {5, 6, 400, 300}},
        {"-1 counts as not given", {std::nullopt, std::nullopt, -1, -1}, {107, 8, 400, 300}},
        {"everything", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"nothing", {}, {107, 8, 400, 300}},
        {"nothing is clamped", {-50, std::nullopt, 0, -7}, {-50, 8, 0, -7}},
    };
    for (const auto& c : cases) EXPECT_EQ(movedPlacement(content, c.change), c.expected) << c.what;
}

TEST(WindowLayout, ProgressIsClampedToAPercentage) {
    struct { int32_t in, out; } cases[] = {{-5, 0}, {0, 0}, {57, 57}, {100, 100}, {150, 100}, {INT32_MIN, 0}};
    for (auto c : cases) EXPECT_EQ(clampProgress(c.in), c.out) << c.in;
}

TEST(WindowLayout, ControlsAreListedInOrderWithTheirParents) {
    const auto& all = controlLayouts();
    std::set<Control> panelMembers;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Value 0 is the window, which the table leaves out, so entry i holds the control with
        // value i + 1. Lookups by value minus one, as in the scaling test further down, depend on
        // this order.
        EXPECT_EQ(static_cast<std::size_t>(all[i].control), i + 1);
        if (all[i].parent == Control::图片框选择目录) panelMembers.insert(all[i].control);
    }
    EXPECT_EQ(panelMembers, (std::set<Control>{Control::进度条1, Control::标签2, Control::按钮浏览, Control::编辑框路径,
                                               Control::标签1}));
}

// The focus cycle as the window would compute it from its controls' state.
std::vector<std::string> cycleNames(RecordingWindow& w) {
    std::vector<std::string> names;
    // A control inside the panel can take the focus only while the panel is shown too. Direct
    // children of the window skip that check, because RecordingWindow starts with the window
    // hidden and they would all drop out.
    auto available = [&](Control c) {
        Control parent = layoutOf(c).parent;
        return w.visible[c] && w.enabled[c] && (parent == Control::window || w.visible[parent]);
    };
    for (Control c : tabCycle(available)) names.push_back(controlName(c));
    return names;
}

TEST(WindowLayout, TabVisitsTheShownEnabledStopsByValueLaterInListFirst) {
    RecordingWindow w;
    // The path box and the browse button are enabled and visible themselves, but their panel
    // starts hidden, so they are missing until it is shown.
    EXPECT_EQ(cycleNames(w), (std::vector<std::string>{"按钮拒绝", "按钮接受", "编辑框显示内容"}));
    w.visible[Control::图片框选择目录] = true;
    EXPECT_EQ(cycleNames(w),
              (std::vector<std::string>{"按钮拒绝", "编辑框路径", "按钮浏览", "按钮接受", "编辑框显示内容"}));
    // A disabled button leaves the cycle and the remaining stops keep their order.
    w.enabled[Control::按钮接受] = false;
    EXPECT_EQ(cycleNames(w), (std::vector<std::string>{"按钮拒绝", "编辑框路径", "按钮浏览", "编辑框显示内容"}));
}

TEST(WindowLayout, TabAndShiftTabWrapAroundTheCycle) {
    const std::vector<Control> cycle = {Control::按钮拒绝, Control::按钮接受, Control::编辑框显示内容};
    struct { std::optional<Control> from; bool forward; std::optional<Control> to; } cases[] = {
        {Control::按钮拒绝, true, Control::按钮接受},
        {Control::编辑框显示内容, true, Control::按钮拒绝},
        {Control::按钮拒绝, false, Control::编辑框显示内容},
        {Control::按钮接受, false, Control::按钮拒绝},
        {std::nullopt, true, Control::按钮拒绝},          // the window itself had the focus
        {std::nullopt, false, Control::编辑框显示内容},
        {Control::按钮浏览, true, Control::按钮拒绝},      // a control that has left the cycle
    };
    // Without a current stop, Tab enters at the first and Shift+Tab at the last. A control that is
    // no longer in the cycle counts as no current stop, so Tab from it also goes to the first.
    for (auto c : cases) EXPECT_EQ(nextTabStop(cycle, c.from, c.forward), c.to);
    // An empty cycle has nowhere to go and gives no stop, while a cycle of one wraps back onto
    // itself.
    EXPECT_EQ(nextTabStop({}, Control::按钮拒绝, true), std::nullopt);
    EXPECT_EQ(nextTabStop({Control::按钮拒绝}, Control::按钮拒绝, true), Control::按钮拒绝);
}

// --- the window at other display scales --------------------------------------

TEST(WindowScale, MulDivRoundsHalvesAwayFromZeroAndRefusesWhatCannotBe) {
    // The result is a * b / c rounded to the nearest whole number: 5 * 144 / 96 = 7.5 gives 8, and
    // the same with -5 gives -8. Division by zero and a result too large for 32 bits both give -1.
    struct { int32_t a, b, c, out; } cases[] = {
        {5, 144, 96, 8},      // 7.5 up
        {-5, 144, 96, -8},    // -7.5 down, not towards zero
        {-11, 144, 96, -17},  // a font height at 150 %
        {107, 120, 96, 134},  // 133.75
        {431, 168, 96, 754},  // 754.25
        {7, 96, 144, 5},      // 4.67
        {5, 1, -2, -3},       // a negative divisor
        {1, 2, 0, -1},
        {INT32_MAX, 2, 1, -1},
    };
    for (auto c : cases) EXPECT_EQ(mulDiv(c.a, c.b, c.c), c.out) << c.a << "*" << c.b << "/" << c.c;
}

TEST(WindowScale, At96DpiEveryNumberIsTodays) {
    const auto& base = controlLayouts();
    // 96 DPI is the scale of the layout table itself, so scaling must return it without any
    // rounding.
    const auto at96 = controlLayoutsAt(96);
    for (std::size_t i = 0; i < base.size(); ++i) {
        EXPECT_EQ(at96[i].left, base[i].left) << i;
        EXPECT_EQ(at96[i].top, base[i].top) << i;
        EXPECT_EQ(at96[i].width, base[i].width) << i;
        EXPECT_EQ(at96[i].height, base[i].height) << i;
    }
    EXPECT_EQ(windowSizeAt(96).width, 520);
    EXPECT_EQ(windowSizeAt(96).height, 380);
    for (auto [w, h] : {std::pair{1024, 768}, {1025, 769}, {800, 600}}) {
        EXPECT_EQ(centredWindowOriginAt(w, h, 96).x, centredWindowOrigin(w, h).x);
        EXPECT_EQ(centredWindowOriginAt(w, h, 96).y, centredWindowOrigin(w, h).y);
    }
}

TEST(WindowScale, EveryNumberIsScaledOnItsOwnAt150And200Percent) {
    // Written out, not computed: each layout number times 1.5 and 2, with
    // the halves of 150 % rounded up.
    struct { Control c; Placement at144, at192; } cases[] = {
        {Control::超级链接框1, {156, 480, 60, 24}, {208, 640, 80, 32}},
        {Control::ZIP压缩, {240, 480, 60, 48}, {320, 640, 80, 64}},
        {Control::进度条1, {8, 92, 576, 24}, {10, 122, 768, 32}},
        {Control::标签2, {8, 63, 120, 24}, {10, 84, 160, 32}},
        {Control::按钮浏览, {480, 27, 108, 36}, {640, 36, 144, 48}},
        {Control::编辑框路径, {8, 30, 468, 30}, {10, 40, 624, 40}},
        {Control::标签1, {8, 3, 120, 24}, {10, 4, 160, 32}},
        {Control::图片框选择目录, {173, 120, 600, 126}, {230, 160, 800, 168}},
        {Control::画板版权图片, {12, 12, 141, 450}, {16, 16, 188, 600}},
        {Control::按钮拒绝, {647, 479, 108, 36}, {862, 638, 144, 48}},
        {Control::按钮接受, {491, 479, 108, 36}, {654, 638, 144, 48}},
        {Control::编辑框显示内容, {161, 12, 600, 450}, {214, 16, 800, 600}},
    };
    for (int32_t dpi : {144, 192}) {
        const auto scaled = controlLayoutsAt(dpi);
        for (const auto& c : cases) {
            // The table leaves out the window at value 0, hence the minus one.
            const ControlLayout& l = scaled[static_cast<std::size_t>(c.c) - 1];
            EXPECT_EQ((Placement{l.left, l.top, l.width, l.height}), dpi == 144 ? c.at144 : c.at192)
                << controlName(c.c) << " at " << dpi;
        }
    }
    EXPECT_EQ(windowSizeAt(144).width, 780);
    EXPECT_EQ(windowSizeAt(144).height, 570);
    EXPECT_EQ(windowSizeAt(192).width, 1040);
    EXPECT_EQ(windowSizeAt(192).height, 760);
    // Centring uses the scaled size: (1024 - 780) / 2 = 122 and (768 - 570) / 2 = 99. At 192 DPI
    // the width of 1040 gives (1024 - 1040) / 2 = -8.
    EXPECT_EQ(centredWindowOriginAt(1024, 768, 144).x, 122);
    EXPECT_EQ(centredWindowOriginAt(1024, 768, 144).y, 99);
    EXPECT_EQ(centredWindowOriginAt(1024, 768, 192).x, -8);  // wider than the screen, as the centring always allowed
}

// The page switch reads a place back and moves by it: what the window hands
// out in layout pixels must be what it was given, at every scale.
TEST(WindowScale, UnscalingUndoesScalingAtEveryDpiFrom96Up) {
    // From 96 DPI up a layout pixel is at least one screen pixel, so rounding is off by at most
    // half a layout pixel and the way back finds the same number: 107 at 120 DPI is 133.75, stored
    // as 134, and 134 * 96 / 120 = 107.2 returns to 107. Below 96 two layout numbers could share a
    // screen pixel.
    for (int32_t dpi : {96, 100, 108, 120, 144, 168, 192, 240, 288, 384})
        for (int32_t v = -600; v <= 1200; ++v)
            ASSERT_EQ(unscaledForDpi(scaledForDpi(v, dpi), dpi), v) << v << " at " << dpi;
    // The same round trip for a whole placement, at a scale where the left edge does not come out
    // even.
    const Placement content{107, 8, 400, 216};
    EXPECT_EQ(unscaledPlacement(scaledPlacement(content, 120), 120), content);
}

TEST(WindowScale, AMoveScalesWhatIsGivenAndKeepsWhatIsNot) {
    // The -1 has to pass through unscaled: times 1.5 it would round to -2 and be taken for a real
    // width. The given numbers become 224 * 1.5 = 336 and 216 * 1.5 = 324.
    PlacementChange c = scaledChange({std::nullopt, 224, -1, 216}, 144);
    EXPECT_EQ(c.left, std::nullopt);
    EXPECT_EQ(c.top, 336);
    EXPECT_EQ(c.width, -1) << "-1 still means not given";
    EXPECT_EQ(c.height, 324);
}

} // namespace
