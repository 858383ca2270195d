// What the page flow asks of the installation logic: the folder to propose,
// the run that the second accept press starts, and the finishing steps.
#pragma once

#include "install/installer_state.h"

namespace onesetup {

class InstallationSteps {
public:
    virtual ~InstallationSteps() = default;
    // The folder the folder box proposes at start-up. Never fails.
    virtual Text computeDefaultInstallFolder() = 0;
    // Runs the installation into `folder` and leaves its verdict in
    // `installOk` of the installer state.
    virtual void runInstallation(const Text& folder) = 0;
    // After a successful run: shortcut, launch, end of the program.
    virtual void finishInstallation() = 0;
};

} // namespace onesetup
