#pragma once

#include "platform/install_platform.h"

#include <functional>

namespace onesetup {

class Win32InstallPlatform : public InstallPlatform {
public:
    // Gives the window a look at each message first, as its own message
    // loop does (keyboard navigation); true when the window handled it.
    using MessageFilter = std::function<bool(void* msg)>;
    // Called when the message loop's end (WM_QUIT) turns up during a pause:
    // the window is gone, so the paused run must not go on.
    using QuitHandler = std::function<void(int32_t exitCode)>;

    void setMessageFilter(MessageFilter filter) { filter_ = std::move(filter); }
    void setQuitHandler(QuitHandler handler) { quit_ = std::move(handler); }

    std::vector<ProcessEntry> listProcesses() override;
    bool killProcess(uint32_t processId) override;
    Text getDesktopFolder() override;
    bool createShortcut(const ShortcutRequest& shortcut) override;
    bool runProgram(const Text& commandLine) override;
    void delayWithEvents(int32_t milliseconds) override;
    bool isFile(const Text& path) override;

private:
    MessageFilter filter_;
    QuitHandler quit_;
};

} // namespace onesetup
