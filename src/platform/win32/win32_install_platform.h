#pragma once

#include "platform/install_platform.h"

namespace onesetup {

// Processes, the desktop and shell links, program starts and responsive
// pauses through the ANSI entry points.
class Win32InstallPlatform : public InstallPlatform {
public:
    std::vector<ProcessEntry> listProcesses() override;
    bool killProcess(uint32_t processId) override;
    Text getDesktopFolder() override;
    Text getProgramsFolder(bool allUsers) override;
    bool createShortcut(const ShortcutRequest& shortcut) override;
    bool runProgram(const Text& commandLine) override;
    bool isElevated() override;
    bool runProgramAsDesktopUser(const Text& program, const Text& arguments) override;
    bool runProgramUnelevated(const Text& commandLine) override;
    void delayWithEvents(int32_t milliseconds) override;
    void runWithEvents(const BackgroundWork& work, const PostValue& receive) override;
    void awaitWork() override;
    bool answersFromInsideWork() override;
    void answerMeanwhile() override;

private:
    bool saveShellLink(const ShortcutRequest& shortcut);

    void* worker_ = nullptr;  // the thread of runWithEvents while it runs
    // Where the work runs on the window's thread: whether answerMeanwhile
    // handles events now, and when it last did (GetTickCount).
    bool answeringInLine_ = false;
    uint32_t lastAnswered_ = 0;
};

} // namespace onesetup
