// A window that keeps its controls' state as the layout table starts them and
// records every operation, for the page-flow tests.
#pragma once

#include "ui/installer_window.h"

#include <map>
#include <string>
#include <vector>

namespace onesetup::test {

std::string controlName(Control c);  // "按钮接受" (UTF-8), "window"

class RecordingWindow : public InstallerWindow {
public:
    RecordingWindow();

    Text getText(Control c) override;
    void setText(Control c, const Text& text) override;
    void setVisible(Control c, bool visible) override;
    void setEnabled(Control c, bool enabled) override;
    bool isEnabled(Control c) override { return enabled[c]; }
    Placement getPlacement(Control c) override;
    void moveControl(Control c, const PlacementChange& change) override;
    void setProgress(int32_t percent) override;
    void setWindowIcon(const ByteString& iconFile) override;
    void setCoverPicture(const ByteString& picture) override;
    void openLinkPage(const Text& address) override;
    uint32_t ownerProcessId() override { return 4242; }
    bool windowExists() override { return true; }
    bool controlPresent(Control) override { return true; }

    // One line per operation that changes something: "setText 按钮接受".
    std::vector<std::string> calls;

    std::map<Control, Text> texts;
    std::map<Control, bool> visible;
    std::map<Control, bool> enabled;
    std::map<Control, Placement> places;
    int32_t progress = 0;
    ByteString icon, cover;
    std::vector<Text> openedLinks;
};

} // namespace onesetup::test
