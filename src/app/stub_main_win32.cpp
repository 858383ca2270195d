// The installer's process entry.
#include "app/dll_search_win32.h"
#include "app/installation.h"
#include "app/page_flow.h"
#include "app/silent_installation.h"
#include "app/single_installation.h"
#include "install/registration.h"
#include "install/startup.h"
#include "install/trusted_places.h"
#include "install/uninstall.h"
#include "payload/pe_section.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_install_platform.h"
#include "platform/win32/win32_installation_mutex.h"
#include "platform/win32/win32_lifecycle_platform.h"
#include "platform/win32/win32_log_file.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_registry.h"
#include "ui/win32/dpi_awareness.h"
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

// The image stays mapped for the life of the process, so the payload is a
// plain view into it: nothing is read from disk or copied.
ByteString ownPayload() {
    return payloadInLoadedImage(reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr)));
}

ByteString ownOptions() {
    return optionsInLoadedImage(reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr)));
}

std::vector<ScaledPicture> scaledCovers(const std::vector<ScaledCover>& covers) {
    std::vector<ScaledPicture> pictures;
    for (const ScaledCover& c : covers) pictures.push_back({c.scalePercent, c.picture});
    return pictures;
}

// One installation or uninstallation of an application at a time.
InstallationMutex& singleRunMutex() {
    static Win32InstallationMutex mutex;
    return mutex;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    searchDllsInSystemFolderOnly();
    OleInitialize(nullptr);
    enterOwnFolder();
    addShutdownStep(freeInstallerState);

    static Win32Platform platform;
    static Win32FileSystem files;
    static Win32InstallPlatform system;
    static Win32Registry registry;
    static Win32LifecyclePlatform lifecycle;
    InstallerState& state = installerState();
    if (!loadOptionsAtStartup(state, platform, ownOptions())) return 0;
    // An elevated run that writes or runs an uninstaller acts as an
    // administrator on a folder a standard user may have prepared.
    guardElevatedLifecycleRun(state.options, system, lifecycle);
    // Opened now and held: whatever is put at the program's name later is
    // never read as the program.
    if (needsOwnImage(state.options)) lifecycle.ownImage();
    if (state.options.uninstallerMode) {
        // The uninstaller an installation wrote: no window, a question and a
        // report, or neither when it runs silently.
        runUninstaller({state, platform, files, system, lifecycle, Text(GetCommandLineA()), &singleRunMutex()});
        endProgram(platform, 0);
        return 0;
    }
    if (!claimOnlyInstallation({state, platform, singleRunMutex(), ownPayload}, Text(GetCommandLineA()))) return 0;
    // An unattended run decides here, before any window is made; without the
    // publisher's permission the command line is never read.
    static Win32LogFile log;
    state.ownProcessId = GetCurrentProcessId();
    if (!startsWithWindow(SilentParts{state, platform, files, system, registry, log, ownPayload, &lifecycle}, Text(GetCommandLineA())))
        return 0;
    static Win32InstallerWindow window(platform, Text(ONESETUP_MAKER_ADDRESS));
    if (state.options.highDpi) {
        becomeDpiAware();
        window.enableHighDpi(scaledCovers(state.options.extraCovers));
    }
    // The view raises the page flow's progress handler, and the page flow
    // reaches the view through the installation: one side learns of the
    // other once both exist.
    static InstallerParts* flow = nullptr;
    static WindowInstallationView view(
        window, files, [](int32_t percent) { onExtractionProgress(*flow, percent); }, &system,
        state.options.solidArchive ? ArchiveKind::solid : ArchiveKind::zip);
    static Installation installation(InstallationContext{state, view, platform, files, system}, registry, lifecycle);
    static InstallerParts parts{window, platform, state, installation, Text(ONESETUP_MAKER_ADDRESS), ownPayload};
    flow = &parts;
    window.run(pageFlowHandlers(parts), [] { endProgram(platform, 0); });

    // The window is gone (closed, or never made): the program ends with 0.
    endProgram(platform, 0);
    return 0;
}
