// Fakes for the installation run and the finishing steps: a process list,
// the desktop, shell links and program starts, pauses that take no time,
// and a window holding the status log. They write to the machine fakes'
// journal, so tests see the order of steps across all of them.
#pragma once

#include "fake_machine.h"

#include "install/installation_run.h"
#include "platform/install_platform.h"
#include "ui/installer_window.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace onesetup::test {

class FakeSystem : public InstallPlatform {
public:
    FakeSystem(Journal& journal, FakePlatform& files) : journal_(journal), files_(files) {}

    std::vector<ProcessEntry> processes;
    std::set<uint32_t> unkillable;  // processes that refuse to end
    Text desktop = "C:\\Users\\u\\Desktop\\";
    // Runs inside a pause, as a window event would.
    std::function<void(int32_t milliseconds)> duringPause;

    std::vector<ProcessEntry> listProcesses() override;
    bool killProcess(uint32_t processId) override;
    Text getDesktopFolder() override;
    bool createShortcut(const ShortcutRequest& shortcut) override;
    bool runProgram(const Text& commandLine) override;
    void delayWithEvents(int32_t milliseconds) override;
    bool isFile(const Text& path) override;

private:
    Journal& journal_;
    FakePlatform& files_;
};

// The status log is the content box's text; the archive component answers
// with a set result.
class FakeWindow : public InstallerWindow {
public:
    explicit FakeWindow(Journal& journal) : journal_(journal) {}

    int32_t extractionResult = 1;
    std::map<Control, Text> texts;

    Text getText(Control c) override { return texts[c]; }
    void setText(Control c, const Text& text) override;
    void setVisible(Control c, bool visible) override;
    void setEnabled(Control, bool) override {}
    Placement getPlacement(Control) override { return {}; }
    void moveControl(Control, const PlacementChange&) override {}
    void setProgress(int32_t) override {}
    void setWindowIcon(const ByteString&) override {}
    void setCoverPicture(const ByteString&) override {}
    void openLinkPage(const Text& address) override;
    uint32_t ownerProcessId() override { return 0; }
    int32_t extractToFolder(const Text& zipPath, const Text& targetFolder) override;

private:
    Journal& journal_;
};

// All four, wired to one journal and one installer state.
struct FakeInstaller {
    Journal journal;
    InstallerState state;
    FakePlatform platform{journal};
    FakeSystem system{journal, platform};
    FakeWindow window{journal};
    InstallationContext context() { return {state, window, platform, system}; }
    Text statusLog() { return window.texts[Control::编辑框显示内容]; }
};

} // namespace onesetup::test
