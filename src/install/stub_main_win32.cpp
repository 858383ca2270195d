// The installer's process entry.
#include "install/startup.h"
#include "platform/win32/win32_platform.h"

#include <windows.h>
#include <ole2.h>

using namespace onesetup;

namespace {

// Relative paths anywhere in the installer, and the program it starts at the
// end, resolve against the installer's own folder.
void enterOwnFolder() {
    Text path = ownExecutablePath();
    int32_t slash = findTextReverse(path, "\\");
    if (slash > 0) SetCurrentDirectoryA(leftText(path, slash).c_str());
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    OleInitialize(nullptr);
    enterOwnFolder();
    addShutdownStep(freeInstallerState);

    static Win32Platform platform;
    InstallerState& state = installerState();
    state.ownProcessId = GetCurrentProcessId();
    loadConfigAtStartup(state, platform);

    // The window comes next; until it exists a sound installer ends here.
    endProgram(platform, 0);
    return 0;
}
