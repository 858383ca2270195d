#include "install/installer_state.h"

#include <vector>

namespace onesetup {

namespace {
std::vector<std::function<void()>>& shutdownSteps() {
    static std::vector<std::function<void()>> steps;
    return steps;
}
} // namespace

InstallerState& installerState() {
    static InstallerState state;
    return state;
}

void freeInstallerState() {
    InstallerState& s = installerState();
    s.config = InstallerConfig();
    s.installFolder = Text();
}

void addShutdownStep(std::function<void()> step) { shutdownSteps().push_back(std::move(step)); }

void runShutdownSteps() {
    std::vector<std::function<void()>> steps;
    steps.swap(shutdownSteps());  // a step that ends the program again finds none left
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
}

void endProgram(PlatformServices& platform, int32_t exitCode) {
    runShutdownSteps();
    platform.exitProcess(exitCode);
}

} // namespace onesetup
