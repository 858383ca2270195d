// The installation steps that the page flow calls, on the real logic: the
// default folder, the installation run and the finishing steps.
#pragma once

#include "install/installation_run.h"
#include "install/installation_steps.h"
#include "platform/registry.h"

namespace onesetup {

class Installation : public InstallationSteps {
public:
    Installation(const InstallationContext& context, RegistryAccess& registry)
        : context_(context), registry_(registry) {}

    Text computeDefaultInstallFolder() override;
    void runInstallation(const Text& folder) override;
    void finishInstallation() override;

private:
    InstallationContext context_;
    RegistryAccess& registry_;
};

} // namespace onesetup
