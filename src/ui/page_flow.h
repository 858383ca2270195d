// The window's event handlers and with them the page flow: agreement page,
// install page, installation. The accept button's caption is the page
// state; the handlers keep no state of their own.
#pragma once

#include "install/installation_steps.h"
#include "install/installer_state.h"
#include "platform/platform.h"
#include "ui/installer_window.h"

namespace onesetup {

// Everything the handlers reach.
struct InstallerParts {
    InstallerWindow& window;
    PlatformServices& platform;
    InstallerState& state;
    InstallationSteps& installation;
    Text makerAddress;  // the page a click on the cover opens
};

void onInstallerWindowCreated(const InstallerParts& parts);
void onAcceptClicked(const InstallerParts& parts);
void onRejectClicked(const InstallerParts& parts);
void onBrowseClicked(const InstallerParts& parts);
void onCoverReleased(const InstallerParts& parts, int32_t x, int32_t y, int32_t keys);
void onExtractionProgress(const InstallerParts& parts, int32_t percent);

// The handlers above bound to `parts`, for the window to raise.
WindowHandlers pageFlowHandlers(const InstallerParts& parts);

} // namespace onesetup
