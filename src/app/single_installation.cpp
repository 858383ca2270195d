#include "app/single_installation.h"

#include "install/command_line.h"
#include "install/exit_code.h"

namespace onesetup {

bool claimsInstallationMutex(const InstallerOptions& o) { return o.startMenu || o.uninstall || o.unattendedAllowed; }

bool claimOnlyInstallation(const SingleInstallationParts& p, const Text& commandLine) {
    const InstallerOptions& o = p.state.options;
    if (!claimsInstallationMutex(o)) return true;
    // The name is read before the payload is verified: a damaged payload is
    // refused right after this, and a wrong name here only names another mark.
    const Text name = storedSoftwareNameFromEnd(p.installerPayload ? p.installerPayload() : ByteString());
    if (p.mutex.claim(name) != MutexClaim::taken) return true;
    bool silent = false;
    if (o.unattendedAllowed) {
        ParsedCommandLine parsed = parseCommandLine(commandLine);
        if (!parsed.ok()) return true;
        silent = parsed.switches.silent;
    }
    if (!silent) {
        const Text shown = o.uninstallDisplayName.empty() ? name : o.uninstallDisplayName;
        p.platform.showMessageBox(installationInProgressMessage(shown), shown, kMbOk | kMbIconInformation);
        endProgram(p.platform, 0);
        return false;
    }
    endProgram(p.platform, exitCodeNumber(SilentExitCode::installInProgress));
    return false;
}

} // namespace onesetup
