// Where an installation may remove what a record names, and what an
// elevated run checks before it trusts a place a standard user might have
// prepared: one rule for the uninstaller and for an upgrade's clean-up, so
// the two can never disagree.
//
// An elevated installer or uninstaller runs with an administrator's rights
// on files a record names. The record lies in the application folder; where
// that folder is outside Program Files a standard user may have written it,
// or made a folder on the way a junction to System32. So:
//   - shortcuts are removed only inside the desktop and Programs folders,
//     Start menu folders only inside Programs, whatever the record says;
//   - an elevated run goes through no reparse point below the application
//     folder, the desktop or Programs (the folder itself included);
//   - an elevated run trusts a record, an uninstaller or a folder only when
//     its owner and DACL leave writing to administrators.
// A run without elevation acts with the user's own rights on the user's own
// files, and none of the checks takes anything from it.
#pragma once

#include "base/text.h"
#include "payload/installer_options.h"
#include "platform/file_system.h"
#include "platform/install_platform.h"
#include "platform/lifecycle_platform.h"


namespace onesetup {

// The folders a removal may reach, each ending in "\\": the desktop and
// both Programs folders take shortcuts, only the Programs folders take
// Start menu folders. Empty entries reach nothing.
struct RemovalRoots {
    TextList linkRoots;
    TextList startMenuRoots;
};
RemovalRoots removalRootsOf(InstallPlatform& system);

// The root below which `path` lies (in any letter case), or empty.
Text rootHolding(const TextList& roots, const Text& path);

// How a removal goes: within which roots, and whether every folder on the
// way is checked for reparse points (an elevated run). The folders found
// sound are remembered, so a long list asks once per folder.
struct RemovalGuard {
    LifecyclePlatform& lifecycle;
    RemovalRoots roots;
    bool elevated = false;
    TextList soundFolders;
};
RemovalGuard removalGuardOf(InstallPlatform& system, LifecyclePlatform& lifecycle);

// True when `path` (below `root`, which ends in "\\") is reached without a
// reparse point: neither the root itself nor any folder between it and the
// path's last part is one. Always true for a run that is not elevated.
bool reachedDirectly(RemovalGuard& guard, const Text& root, const Text& path);

// The shortcut deleted, when it lies inside a link root and is reached
// directly; the Start menu folder removed (if empty) under the same terms
// within Programs. False when it was not touched.
bool removeListedLink(RemovalGuard& guard, FileSystem& files, const Text& link);
bool removeListedStartMenuFolder(RemovalGuard& guard, const Text& folder);

// Writing left to administrators: the owner is Administrators, SYSTEM,
// TrustedInstaller or the account this process runs as, and no entry of
// the DACL allows anyone else to write, append, delete, or change the
// DACL or owner. Unknown security, and a NULL DACL, are not trusted.
bool onlyAdministratorsWrite(const FileSecurity& security, const Text& ownUserSid);
// The same for the entry at a path, asked of the system.
bool onlyAdministratorsWrite(LifecyclePlatform& lifecycle, const Text& path);

// At start: an elevated run of an installer with the uninstall option (the
// installer, its uninstaller and the uninstaller's copy) follows no
// junction a standard user made, where Windows offers that. Any other run
// is left as it is.
void guardElevatedLifecycleRun(const InstallerOptions& options, InstallPlatform& system, LifecyclePlatform& lifecycle);

} // namespace onesetup
