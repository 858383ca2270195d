// Start-up: the payload is read and verified before any window shows.
#pragma once

#include "install/installer_state.h"

namespace onesetup {

// Fills `state.config` from the payload the running program carries. A
// refused payload shows its message box and ends the program; the false
// result is only ever seen where ending the program returns (test fakes).
bool loadConfigAtStartup(InstallerState& state, PlatformServices& platform, const ByteString& payload);

// Fills `state.options` from the options section beside the payload. Without
// one every option stays off. A damaged record is refused as a damaged
// installer is: an option read wrong would do something the publisher never
// asked for.
bool loadOptionsAtStartup(InstallerState& state, PlatformServices& platform, const ByteString& optionsSection);

} // namespace onesetup
