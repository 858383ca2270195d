// The one process-wide installer state, the shutdown steps, and the single
// way the installer ends itself.
#pragma once

#include "payload/installer_options.h"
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
    // What the finishing steps made outside the install folder, so that an
    // uninstaller can take exactly that away again: the links saved, and the
    // Start menu folders, outermost first.
    TextList linksMade;
    TextList startMenuFoldersMade;
    // Read before the window is made: some options decide whether there is one.
    InstallerOptions options;
};

InstallerState& installerState();
void freeInstallerState();

// Steps run once, newest first, when the program ends by any path. A step
// that is no longer needed is dropped by the number it was given.
using ShutdownStepId = uint32_t;
ShutdownStepId addShutdownStep(std::function<void()> step);
void dropShutdownStep(ShutdownStepId id);
void runShutdownSteps();

// Runs the shutdown steps and ends the process with `exitCode`; while
// runDeferringEnd runs its work, only asks for that end (see there).
void endProgram(PlatformServices& platform, int32_t exitCode);

// Runs `work`, which runs on the thread whose handlers end the program and
// has the window's events handled from inside it. An end asked for by such
// a handler cannot be carried out there: the steps would free what the
// work still uses, and the file at hand would be left half written. So
// until `work` has returned, endProgram records the end (the first exit
// code counts), calls `stop` to tell the work to stop, and returns; once
// it has returned, the end is carried out as endProgram would have done.
void runDeferringEnd(const std::function<void()>& work, const std::function<void()>& stop);

} // namespace onesetup
