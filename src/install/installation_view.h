// What the installation run needs of the window it runs in. The installation
// declares it and the program's top layer implements it with the installer
// window, so this layer never reaches up into the user interface.
#pragma once

#include "base/text.h"

#include <cstdint>

namespace onesetup {

class InstallationView {
public:
    virtual ~InstallationView() = default;

    // Adds `text` at the end of the status log.
    virtual void appendToStatusLog(const Text& text) = 0;
    // Hides the whole window.
    virtual void hideWindow() = 0;
    // Opens an address through the window's link control; empty opens nothing.
    virtual void openLinkPage(const Text& address) = 0;
    // Extracts the ZIP file into the folder, moving the progress bar as it
    // goes. The extraction's result code: 1 succeeded, 0 failed part way,
    // -1 refused; the log prints it as it is.
    virtual int32_t extractToFolder(const Text& zipPath, const Text& targetFolder) = 0;
};

} // namespace onesetup
