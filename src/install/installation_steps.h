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

// Stands in until the real installation exists: proposes the program-files
// folder, installs nothing and leaves `installOk` at 0, so the window stays
// on the install page with its accept button disabled.
class InstallationStandIn : public InstallationSteps {
public:
    explicit InstallationStandIn(InstallerState& state) : state_(state) {}
    Text computeDefaultInstallFolder() override { return Text("C:\\Program Files"); }
    void runInstallation(const Text&) override { state_.installOk = 0; }
    void finishInstallation() override {}

private:
    InstallerState& state_;
};

} // namespace onesetup
