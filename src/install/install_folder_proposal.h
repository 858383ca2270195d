// The folder the folder box proposes.
//
// An installer whose manifest declares an execution level is no longer
// redirected to the VirtualStore when it writes below Program Files without
// administrator rights: the program-files proposal then fails for every
// standard user. So a run that is not elevated proposes the user's own
// programs folder instead, unless an earlier installation was found; an
// elevated run proposes exactly what computeDefaultInstallFolder does. An
// installer with a lifecycle option (Start menu, uninstaller) first looks
// for the folder its own uninstall entry names.
#pragma once

#include "install/installer_state.h"
#include "platform/file_system.h"
#include "platform/install_platform.h"
#include "platform/lifecycle_platform.h"
#include "platform/registry.h"

namespace onesetup {

// Whether one of the options that give the application a life beyond its
// files (Start menu, registration and uninstaller) is on.
bool lifecycleOptionsOn(const InstallerOptions& options);

struct ProposalContext {
    const InstallerState& state;
    FileSystem& files;
    RegistryAccess& registry;
    InstallPlatform& system;
    LifecyclePlatform& lifecycle;
};

// Never fails: every way that finds nothing falls back to the default.
Text proposeInstallFolder(const ProposalContext& c);

} // namespace onesetup
