#include "install/installer_state.h"

#include <vector>

namespace onesetup {

namespace {

struct ShutdownStep {
    ShutdownStepId id;
    std::function<void()> run;
};

std::vector<ShutdownStep>& shutdownSteps() {
    static std::vector<ShutdownStep> steps;
    return steps;
}

// Constant-initialised: nothing to construct, and no guard to take.
struct DeferredEnd {
    int depth;  // runDeferringEnd calls under way
    const std::function<void()>* stop;  // the innermost one's
    bool asked;
    int32_t exitCode;
    PlatformServices* platform;
};
DeferredEnd deferredEnd = {0, nullptr, false, 0, nullptr};

} // namespace

InstallerState& installerState() {
    static InstallerState state;
    return state;
}

// Resets only the configuration and the install folder; `installOk`, the options and the lists of
// links and folders keep their values.
void freeInstallerState() {
    InstallerState& s = installerState();
    s.config = InstallerConfig();
    s.installFolder = Text();
}

ShutdownStepId addShutdownStep(std::function<void()> step) {
    static ShutdownStepId lastId = 0;
    shutdownSteps().push_back({++lastId, std::move(step)});
    return lastId;
}

// An unknown number changes nothing.
void dropShutdownStep(ShutdownStepId id) {
    std::vector<ShutdownStep>& steps = shutdownSteps();
    for (auto it = steps.begin(); it != steps.end(); ++it) {
        if (it->id != id) continue;
        steps.erase(it);
        return;
    }
}

void runShutdownSteps() {
    std::vector<ShutdownStep> steps;
    steps.swap(shutdownSteps());  // a step that ends the program again finds none left
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) it->run();
}

// A step may wait for work on another thread while the window answers what
// is sent to it; a handler that ends the program again from there returns
// at once, and the end already under way finishes its steps first.
void endProgram(PlatformServices& platform, int32_t exitCode) {
    static bool ending = false;
    if (ending) return;
    DeferredEnd& d = deferredEnd;
    if (d.depth > 0) {
        if (!d.asked) {
            d.asked = true;
            d.exitCode = exitCode;
            d.platform = &platform;
        }
        if (d.stop && *d.stop) (*d.stop)();
        return;
    }
    ending = true;
    runShutdownSteps();
    platform.exitProcess(exitCode);
    ending = false;  // only test fakes get here
}

void runDeferringEnd(const std::function<void()>& work, const std::function<void()>& stop) {
    DeferredEnd& d = deferredEnd;
    const std::function<void()>* outer = d.stop;
    ++d.depth;
    d.stop = &stop;
    work();
    --d.depth;
    d.stop = outer;
    if (!d.asked) return;
    // Work around this one has to stop too before the end can be carried out.
    if (d.depth > 0) {
        if (d.stop && *d.stop) (*d.stop)();
        return;
    }
    d.asked = false;
    endProgram(*d.platform, d.exitCode);
}

} // namespace onesetup
