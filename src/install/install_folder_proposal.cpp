#include "install/install_folder_proposal.h"

#include "install/default_install_folder.h"
#include "install/registration.h"

namespace onesetup {

bool lifecycleOptionsOn(const InstallerOptions& o) {
    return o.startMenu || !o.startMenuFolder.empty() || o.uninstall;
}

Text proposeInstallFolder(const ProposalContext& c) {
    const Text& name = c.state.config.softwareName;
    const bool elevated = c.system.isElevated();
    // Only an installer that registers itself looks for its own entries;
    // every other keeps the one lookup it has always made.
    if (lifecycleOptionsOn(c.state.options)) {
        Text registered = earlierRegisteredFolder(name, elevated, c.files, c.lifecycle);
        if (!registered.empty()) return registered;
    }
    if (elevated) return computeDefaultInstallFolder(name, c.files, c.registry);
    Text earlier = earlierInstallationFolder(name, c.files, c.registry);
    if (!earlier.empty()) return earlier;
    Text own = c.lifecycle.getUserProgramFilesFolder();
    return own.empty() ? computeDefaultInstallFolder(name, c.files, c.registry) : own;
}

} // namespace onesetup
