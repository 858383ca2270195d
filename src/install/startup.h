// Start-up: the payload is read and verified before any window shows.
#pragma once

#include "install/installer_state.h"

namespace onesetup {

// Fills `state.config` from the payload the running program carries. A
// refused payload shows its message box and ends the program; the false
// result is only ever seen where ending the program returns (test fakes).
bool loadConfigAtStartup(InstallerState& state, PlatformServices& platform, const ByteString& payload);

} // namespace onesetup
