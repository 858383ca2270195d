/*
 * Stands in for the real window by keeping the state of its controls in maps, so page-flow code
 * can run without a screen. The constructor fills the maps from the layout table. Operations that
 * change something first add a line to the shared call list and then store the new value, so a
 * test can check both the order of calls and the final state. Reads return the stored value and
 * leave no line.
 */
#include "recording_window.h"

namespace onesetup::test {

std::string controlName(Control c) {
    // Indexed by the numeric value of Control, so the names must stay in the order of that enum,
    // with the window at 0.
    static const char* const names[] = {"window", "超级链接框1", "ZIP压缩", "进度条1", "标签2",
                                        "按钮浏览", "编辑框路径", "标签1", "图片框选择目录", "画板版权图片",
                                        "按钮拒绝", "按钮接受", "编辑框显示内容"};
    return names[static_cast<int>(c)];
}

RecordingWindow::RecordingWindow() {
    for (const ControlLayout& l : controlLayouts()) {
        texts[l.control] = Text(l.text);
        visible[l.control] = l.visible;
        enabled[l.control] = true;
        places[l.control] = {l.left, l.top, l.width, l.height};
    }
    // The window is not in the layout table, so it gets its entry here and starts hidden.
    visible[Control::window] = false;
}

Text RecordingWindow::getText(Control c) { return texts[c]; }

void RecordingWindow::setText(Control c, const Text& text) {
    calls.push_back("setText " + controlName(c));
    texts[c] = text;
}

void RecordingWindow::setVisible(Control c, bool v) {
    calls.push_back(std::string(v ? "show " : "hide ") + controlName(c));
    visible[c] = v;
}

void RecordingWindow::setEnabled(Control c, bool e) {
    calls.push_back(std::string(e ? "enable " : "disable ") + controlName(c));
    enabled[c] = e;
}

Placement RecordingWindow::getPlacement(Control c) { return places[c]; }

void RecordingWindow::moveControl(Control c, const PlacementChange& change) {
    calls.push_back("move " + controlName(c));
    places[c] = movedPlacement(places[c], change);
}

void RecordingWindow::setProgress(int32_t percent) {
    // Logs the number as given but stores it clamped: 150 is logged as 150 and kept as 100.
    calls.push_back("progress " + std::to_string(percent));
    progress = clampProgress(percent);
}

void RecordingWindow::setWindowIcon(const ByteString& iconFile) {
    calls.push_back("icon");
    icon = iconFile;
}

void RecordingWindow::setCoverPicture(const ByteString& picture) {
    calls.push_back("cover");
    cover = picture;
}

void RecordingWindow::openLinkPage(const Text& address) {
    calls.push_back("openLinkPage");
    openedLinks.push_back(address);
}

} // namespace onesetup::test
