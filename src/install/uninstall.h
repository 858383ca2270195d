// The uninstaller: the installer's stub started in uninstall mode by its
// options record, beside the record of what the installation put where.
//
// It runs twice. Started from the application folder it checks the record,
// asks once, and hands over to a copy of itself in the temporary folder
// (the copy's options name the application folder), because a running
// program cannot delete its own file. The copy ends the listed processes,
// removes what the record lists and the folders that are then empty, the
// uninstall entry, and reports. Whatever the user added stays.
//
// Started with /S (when the publisher allows unattended runs) it asks and
// shows nothing. The first process then waits for its copy, so that a
// deployment tool waiting for it learns the outcome: the copy ends it with
// the exit code once all but the first process's own file is removed, and
// then deletes that file.
#pragma once

#include "install/exit_code.h"
#include "install/install_record.h"
#include "install/installer_state.h"
#include "platform/file_system.h"
#include "platform/install_platform.h"
#include "platform/installation_mutex.h"
#include "platform/lifecycle_platform.h"
#include "platform/platform.h"

#include <functional>

namespace onesetup {

struct UninstallContext {
    InstallerState& state;
    PlatformServices& platform;
    FileSystem& files;
    InstallPlatform& system;
    LifecyclePlatform& lifecycle;
    Text commandLine;  // the whole line, program name first
    // The application's mark, claimed before anything is removed; without
    // it (tests of the removal) nothing is claimed.
    InstallationMutex* mutex = nullptr;
};

// What a removal left behind: the files that could not be deleted.
struct RemovalOutcome {
    TextList notRemoved;
    bool entryRemoved = false;
};

// Removes what `record` lists below `appFolder` (ending in "\\") and the
// shortcuts it lists inside the desktop and Programs folders, then the
// folders that are empty, the record file, the application folder if empty,
// and the uninstall entry when it still names this folder's uninstaller.
// The uninstaller's own file goes last, after `beforeOwnFile` was told how
// the rest went. With `awaitUninstaller` that file is tried for a while:
// the program that handed over may still be ending.
RemovalOutcome removeInstallation(const UninstallContext& c, const Text& appFolder, const InstallRecord& record,
                                  bool awaitUninstaller,
                                  const std::function<void(const RemovalOutcome&)>& beforeOwnFile = {});

// The whole uninstaller; ends the program with one of the codes above.
void runUninstaller(const UninstallContext& c);

} // namespace onesetup
