#include "install/startup.h"

namespace onesetup {

bool loadConfigAtStartup(InstallerState& state, PlatformServices& platform, const ByteString& payload) {
    ConfigLoad load = loadInstallerConfig(payload);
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
