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
        EXPECT_EQ(static_cast<std::size_t>(all[i].control), i + 1);
        if (all[i].parent == Control::图片框选择目录) panelMembers.insert(all[i].control);
    }
    EXPECT_EQ(panelMembers, (std::set<Control>{Control::进度条1, Control::标签2, Control::按钮浏览, Control::编辑框路径,
                                               Control::标签1}));
}

// The focus cycle as the window would compute it from its controls' state.
std::vector<std::string> cycleNames(RecordingWindow& w) {
    std::vector<std::string> names;
    auto available = [&](Control c) {
        Control parent = layoutOf(c).parent;
        return w.visible[c] && w.enabled[c] && (parent == Control::window || w.visible[parent]);
    };
    for (Control c : tabCycle(available)) names.push_back(controlName(c));
    return names;
}

TEST(WindowLayout, TabVisitsTheShownEnabledStopsByValueLaterInListFirst) {
    RecordingWindow w;
    EXPECT_EQ(cycleNames(w), (std::vector<std::string>{"按钮拒绝", "按钮接受", "编辑框显示内容"}));
    w.visible[Control::图片框选择目录] = true;
    EXPECT_EQ(cycleNames(w),
              (std::vector<std::string>{"按钮拒绝", "编辑框路径", "按钮浏览", "按钮接受", "编辑框显示内容"}));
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
    for (auto c : cases) EXPECT_EQ(nextTabStop(cycle, c.from, c.forward), c.to);
    EXPECT_EQ(nextTabStop({}, Control::按钮拒绝, true), std::nullopt);
    EXPECT_EQ(nextTabStop({Control::按钮拒绝}, Control::按钮拒绝, true), Control::按钮拒绝);
}

} // namespace
