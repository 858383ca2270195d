// The window's event handlers and with them the page flow: agreement page,
// install page, installation. This is the program's controller: the
// handlers drive the window and the installation, and the accept button's
// caption is the page state; they keep no state of their own.
#pragma once

#include "app/installation_steps.h"
#include "install/installer_state.h"
#include "platform/platform.h"
#include "ui/installer_window.h"

#include <functional>

namespace onesetup {

// Everything the handlers reach.
struct InstallerParts {
    InstallerWindow& window;
    PlatformServices& platform;
    InstallerState& state;
    InstallationSteps& installation;
    Text makerAddress;  // the page a click on the cover opens
    // The payload the running program carries; read when the window is made.
    std::function<ByteString()> installerPayload;
};

void onInstallerWindowCreated(const InstallerParts& parts);
void onAcceptClicked(const InstallerParts& parts);
void onRejectClicked(const InstallerParts& parts);
void onBrowseClicked(const InstallerParts& parts);
void onCoverReleased(const InstallerParts& parts, int32_t x, int32_t y, int32_t keys);
void onExtractionProgress(const InstallerParts& parts, int32_t percent);

// The handlers above bound to `parts`, for the window to raise; extraction
// progress reaches onExtractionProgress through the installation's view.
WindowHandlers pageFlowHandlers(const InstallerParts& parts);

} // namespace onesetup
