// The installation run that the second accept press sets going, and the
// finishing steps after a successful one: end the listed processes, write
// the archive into the chosen folder, extract it there, report each step in
// the status log; then the desktop shortcut, the launch and the end.
#pragma once

#include "install/installation_view.h"
#include "install/installer_state.h"
#include "platform/file_system.h"
#include "platform/install_platform.h"
#include "platform/lifecycle_platform.h"
#include "platform/platform.h"

namespace onesetup {

// How a run without a window differs from one in the window: nobody reads
// the log as it grows, so the pauses that exist only for a reader go, and
// the installed program starts only when the command line asks for it.
struct RunMode {
    bool pausesForReader = true;
    bool startProgram = true;
};

// Everything the run and the finishing steps reach.
struct InstallationContext {
    InstallerState& state;
    InstallationView& view;
    PlatformServices& platform;
    FileSystem& files;
    InstallPlatform& system;
    RunMode mode = {};
    // Only the lifecycle options reach it; null in an installer without them.
    LifecyclePlatform* lifecycle = nullptr;
};

// The log line, then CR LF CR LF, at the end of the status log; then a 10 ms
// pause in which the window answers (none without a reader).
void appendStatusLine(const InstallationContext& c, const Text& line);

// Ends every process in one snapshot whose file name equals one of the
// comma-separated names exactly, except the installer's own process. The
// number of processes that were ended.
int32_t endListedProcesses(const InstallationContext& c, const Text& processesToEnd);

// The three advice lines and the help page, after a failure line.
void appendAdviceBlock(const InstallationContext& c);

// Writes the archive into `folder`, extracts it there and deletes it;
// sets `installFolder` and `installOk`.
void installArchive(const InstallationContext& c, const Text& folder);

// The whole run; the outcome is left in `installOk`.
void runInstallation(const InstallationContext& c, const Text& folder);

// The three fields of the desktop-shortcut setting, defaults applied.
struct ShortcutFields {
    Text target;       // relative to the install folder
    Text name;         // the link file's name without ".lnk"
    Text description;
};
ShortcutFields settleShortcutFields(const Text& desktopShortcut, const Text& softwareName);

// How the program after installation was started: by the desktop shell as
// the signed-in user or with a token that is not elevated (both only when
// the installer is elevated), or plainly.
enum class ProgramStartRoute { plain, desktopShell, unelevatedToken };
ProgramStartRoute programStartRoute(bool elevated, bool desktopRouteStarted, bool unelevatedTokenStarted);

// Shortcut, hide, launch, pause, and the end of the program with exit code
// 0; the launch and the pause as the run mode says. Returns only where ending the program returns (test fakes).
void finishInstallation(const InstallationContext& c);

} // namespace onesetup
