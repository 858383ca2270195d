/*
 * Fills the shared InstallerState from the payload and the options section, and writes to it only
 * after the reader's verdict lets the data pass; a refusal shows an error box and ends the program
 * with code 0.
 */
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

bool loadOptionsAtStartup(InstallerState& state, PlatformServices& platform, const ByteString& optionsSection) {
    OptionsRead read = readOptionsRecord(optionsSection);
    if (read.verdict == OptionsVerdict::damaged) {
        // refusalMessage takes a ConfigLoad, so one that carries nothing but the damaged verdict
        // is built for it; the reason in read.error is not shown.
        ConfigLoad damaged;
        damaged.verdict = PayloadVerdict::damaged;
        platform.showMessageBox(refusalMessage(damaged, platform.ownExecutableName()), Text(kRefusalCaption),
                                kMbOk | kMbIconError);
        endProgram(platform, 0);
        return false;
    }
    state.options = optionsFromEntries(read.entries);
    return true;
}

} // namespace onesetup
