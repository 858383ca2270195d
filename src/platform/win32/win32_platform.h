#pragma once

#include "platform/platform.h"

namespace onesetup {

class Win32Platform : public PlatformServices {
public:
    Text ownExecutableName() override;
    int showMessageBox(const Text& text, const Text& caption, uint32_t style) override;
    void exitProcess(int32_t exitCode) override;
    Text browseForFolder(const Text& prompt) override;
    void openWebAddress(const Text& address) override;
};

// The full path of the running executable (ANSI).
Text ownExecutablePath();

} // namespace onesetup
