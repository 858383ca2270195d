/*
 * Forwards each call to the free function of the same name; the `onesetup::` qualifier is needed
 * because the method's own name hides it.
 */
#include "install/installation.h"

#include "install/default_install_folder.h"

namespace onesetup {

Text Installation::computeDefaultInstallFolder() {
    return onesetup::computeDefaultInstallFolder(context_.state.config.softwareName, context_.platform, registry_);
}

void Installation::runInstallation(const Text& folder) { onesetup::runInstallation(context_, folder); }

void Installation::finishInstallation() { onesetup::finishInstallation(context_); }

} // namespace onesetup
