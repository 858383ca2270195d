// The uninstaller: the installer's stub started in uninstall mode by its
// options record, beside the record of what the installation put where.
//
// It runs twice. Started from the application folder it checks the record,
// asks once, and hands over to a copy of itself in the temporary folder
// (the copy's options name the application folder), because a running
// program cannot delete its own file. The copy ends the listed processes,
// removes what the record lists and the folders that are then empty, the
// uninstall entry, and reports. Whatever the user added stays.
#pragma once

#include "install/install_record.h"
#include "install/installer_state.h"
#include "platform/file_system.h"
#include "platform/install_platform.h"
#include "platform/lifecycle_platform.h"
#include "platform/platform.h"

namespace onesetup {

// The uninstaller's exit codes.
constexpr int32_t kUninstallDone = 0;
constexpr int32_t kUninstallCancelled = 1;
constexpr int32_t kUninstallRecordRefused = 2;
constexpr int32_t kUninstallIncomplete = 3;

struct UninstallContext {
    InstallerState& state;
    PlatformServices& platform;
    FileSystem& files;
    InstallPlatform& system;
    LifecyclePlatform& lifecycle;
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
// With `awaitUninstaller` the uninstaller's file is tried for a while: the
// program that handed over may still be ending.
RemovalOutcome removeInstallation(const UninstallContext& c, const Text& appFolder, const InstallRecord& record,
                                  bool awaitUninstaller);

// The whole uninstaller; ends the program with one of the codes above.
void runUninstaller(const UninstallContext& c);

} // namespace onesetup
