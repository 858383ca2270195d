// The installer's process entry.
#include "install/installation.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_install_platform.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_registry.h"
#include "ui/page_flow.h"
#include "ui/win32/win32_installer_window.h"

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
    static Win32FileSystem files;
    static Win32InstallPlatform system;
    static Win32Registry registry;
    InstallerState& state = installerState();
    static Win32InstallerWindow window(platform, files, Text(ONESETUP_MAKER_ADDRESS));
    static Installation installation(InstallationContext{state, window, platform, system}, registry);
    InstallerParts parts{window, platform, state, installation, Text(ONESETUP_MAKER_ADDRESS)};
    window.run(pageFlowHandlers(parts), [] { endProgram(platform, 0); });

    // The window is gone (closed, or never made): the program ends with 0.
    endProgram(platform, 0);
    return 0;
}
