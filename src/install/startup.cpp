#include "install/startup.h"

namespace onesetup {

bool loadConfigAtStartup(InstallerState& state, PlatformServices& platform) {
    ConfigLoad load = loadInstallerConfig(platform.installerPayload());
    if (load.verdict != PayloadVerdict::sound) {
        platform.showMessageBox(refusalMessage(load, platform.ownExecutableName()), Text(kRefusalCaption),
                                kMbOk | kMbIconError);
        endProgram(platform, 0);
        return false;
    }
    state.config = load.config;
    return true;
}

} // namespace onesetup
