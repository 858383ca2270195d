// The one process-wide installer state, the shutdown steps, and the single
// way the installer ends itself.
#pragma once

#include "payload/payload_format.h"
#include "platform/platform.h"

#include <cstdint>
#include <functional>

namespace onesetup {

struct InstallerState {
    uint32_t ownProcessId = 0;
    InstallerConfig config;
    Text installFolder;
    int32_t installOk = 0;
};

InstallerState& installerState();
void freeInstallerState();

// Steps run once, newest first, when the program ends by any path.
void addShutdownStep(std::function<void()> step);
void runShutdownSteps();

// Runs the shutdown steps and ends the process with `exitCode`.
void endProgram(PlatformServices& platform, int32_t exitCode);

} // namespace onesetup
