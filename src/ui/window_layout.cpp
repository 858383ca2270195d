#include "ui/window_layout.h"

#include <algorithm>
#include <cstdint>

namespace onesetup {

const char* const kCaptionAccept = "接 受";
const char* const kCaptionInstall = "安 装";
const char* const kCaptionReject = "拒 绝";
const char* const kCaptionCancel = "取 消";
const char* const kBrowsePrompt = "请选择要安装到目录文件夹";

namespace {

using K = ControlKind;
using C = Control;

const std::array<ControlLayout, kControlCount> kLayouts = {{
    {C::超级链接框1, K::hyperlink, C::window, 104, 320, 40, 16, nullptr, false, kNoTabStop},
    {C::ZIP压缩, K::archive, C::window, 160, 320, 40, 32, nullptr, false, kNoTabStop},
    {C::进度条1, K::progressBar, C::图片框选择目录, 5, 61, 384, 16, nullptr, true, kNoTabStop},
    {C::标签2, K::label, C::图片框选择目录, 5, 42, 80, 16, "安装进度", true, kNoTabStop},
    {C::按钮浏览, K::button, C::图片框选择目录, 320, 18, 72, 24, "浏 览", true, 0},
    {C::编辑框路径, K::folderEdit, C::图片框选择目录, 5, 20, 312, 20, "", true, 0},
    {C::标签1, K::label, C::图片框选择目录, 5, 2, 80, 16, "目标文件夹", true, kNoTabStop},
    {C::图片框选择目录, K::panel, C::window, 115, 80, 400, 84, nullptr, false, kNoTabStop},
    {C::画板版权图片, K::coverPanel, C::window, 8, 8, kCoverPanelWidth, kCoverPanelHeight, nullptr, true, kNoTabStop},
    {C::按钮拒绝, K::button, C::window, 431, 319, 72, 24, "拒 绝", true, 0},
    {C::按钮接受, K::button, C::window, 327, 319, 72, 24, "接 受", true, 1},
    {C::编辑框显示内容, K::contentEdit, C::window, 107, 8, 400, 300, "", true, 100},
}};

} // namespace

const std::array<ControlLayout, kControlCount>& controlLayouts() { return kLayouts; }

const ControlLayout& layoutOf(Control c) {
    int32_t i = static_cast<int32_t>(c);
    return kLayouts[static_cast<std::size_t>(std::clamp(i, 1, kControlCount) - 1)];
}

Point centredWindowOrigin(int32_t screenWidth, int32_t screenHeight) {
    return {(screenWidth - kWindowWidth) / 2, (screenHeight - kWindowHeight) / 2};
}

int32_t mulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t product = static_cast<int64_t>(a) * b;
    int64_t divisor = c;
    if (divisor < 0) { product = -product; divisor = -divisor; }
    int64_t half = divisor / 2;
    int64_t q = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
    if (q > INT32_MAX || q < -INT32_MAX) return -1;
    return static_cast<int32_t>(q);
}

int32_t scaledForDpi(int32_t value, int32_t dpi) { return mulDiv(value, dpi, kBaseDpi); }
int32_t unscaledForDpi(int32_t value, int32_t dpi) { return mulDiv(value, kBaseDpi, dpi); }

std::array<ControlLayout, kControlCount> controlLayoutsAt(int32_t dpi) {
    std::array<ControlLayout, kControlCount> scaled = kLayouts;
    for (ControlLayout& l : scaled) {
        l.left = scaledForDpi(l.left, dpi);
        l.top = scaledForDpi(l.top, dpi);
        l.width = scaledForDpi(l.width, dpi);
        l.height = scaledForDpi(l.height, dpi);
    }
    return scaled;
}

WindowSize windowSizeAt(int32_t dpi) { return {scaledForDpi(kWindowWidth, dpi), scaledForDpi(kWindowHeight, dpi)}; }

Point centredWindowOriginAt(int32_t screenWidth, int32_t screenHeight, int32_t dpi) {
    WindowSize s = windowSizeAt(dpi);
    return {(screenWidth - s.width) / 2, (screenHeight - s.height) / 2};
}

Placement scaledPlacement(const Placement& p, int32_t dpi) {
    return {scaledForDpi(p.left, dpi), scaledForDpi(p.top, dpi), scaledForDpi(p.width, dpi), scaledForDpi(p.height, dpi)};
}

Placement unscaledPlacement(const Placement& p, int32_t dpi) {
    return {unscaledForDpi(p.left, dpi), unscaledForDpi(p.top, dpi), unscaledForDpi(p.width, dpi),
            unscaledForDpi(p.height, dpi)};
}

PlacementChange scaledChange(const PlacementChange& change, int32_t dpi) {
    auto scale = [dpi](std::optional<int32_t> v, bool size) -> std::optional<int32_t> {
        if (!v || (size && *v == -1)) return v;
        return scaledForDpi(*v, dpi);
    };
    return {scale(change.left, false), scale(change.top, false), scale(change.width, true), scale(change.height, true)};
}

Placement movedPlacement(const Placement& current, const PlacementChange& change) {
    Placement p = current;
    if (change.left) p.left = *change.left;
    if (change.top) p.top = *change.top;
    if (change.width && *change.width != -1) p.width = *change.width;
    if (change.height && *change.height != -1) p.height = *change.height;
    return p;
}

int32_t clampProgress(int32_t percent) { return std::clamp(percent, 0, 100); }

std::vector<Control> tabStopOrder() {
    std::vector<const ControlLayout*> stops;
    for (const ControlLayout& l : kLayouts)
        if (l.tabOrder != kNoTabStop) stops.push_back(&l);
    std::stable_sort(stops.begin(), stops.end(), [](const ControlLayout* a, const ControlLayout* b) {
        if (a->tabOrder != b->tabOrder) return a->tabOrder < b->tabOrder;
        return static_cast<int32_t>(a->control) > static_cast<int32_t>(b->control);
    });
    std::vector<Control> order;
    for (const ControlLayout* l : stops) order.push_back(l->control);
    return order;
}

std::optional<Control> nextTabStop(const std::vector<Control>& cycle, std::optional<Control> from, bool forward) {
    if (cycle.empty()) return std::nullopt;
    auto at = from ? std::find(cycle.begin(), cycle.end(), *from) : cycle.end();
    if (at == cycle.end()) return forward ? cycle.front() : cycle.back();
    std::size_t i = static_cast<std::size_t>(at - cycle.begin());
    std::size_t n = cycle.size();
    return cycle[forward ? (i + 1) % n : (i + n - 1) % n];
}

} // namespace onesetup
