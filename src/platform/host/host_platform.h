#pragma once

#include "platform/platform.h"

namespace onesetup {

// The host's side of the installer's system calls, for tools and tests: no
// windows, no browser; message boxes go to stderr.
class HostPlatform : public PlatformServices {
public:
    Text ownExecutableName() override;
    int showMessageBox(const Text& text, const Text& caption, uint32_t style) override;
    void exitProcess(int32_t exitCode) override;
    Text browseForFolder(const Text& prompt) override;
    void openWebAddress(const Text& address) override;
};

} // namespace onesetup
