// One installation at a time, decided before any window or file exists: a
// run of an installer with the lifecycle or unattended options that finds
// another run for the same application at work does not start its own. A
// silent run ends with installInProgress; a windowed one says so in a
// message box and ends with 0, as every windowed run does. An installer
// without those options never claims anything and behaves as it always has.
#pragma once

#include "install/installation_in_progress.h"
#include "install/installer_state.h"
#include "platform/installation_mutex.h"
#include "platform/platform.h"

#include <functional>

namespace onesetup {

struct SingleInstallationParts {
    InstallerState& state;  // options read
    PlatformServices& platform;
    InstallationMutex& mutex;
    std::function<ByteString()> installerPayload;
};

// Whether the options ask for the claim at all.
bool claimsInstallationMutex(const InstallerOptions& options);

// True when this run goes on: it now holds the application's mark, the
// options ask for none, or the system could not make one. Otherwise the
// program is ended; false is only ever returned where ending it returns
// (test fakes). A command line the unattended route refuses is left to it.
bool claimOnlyInstallation(const SingleInstallationParts& parts, const Text& commandLine);

} // namespace onesetup
