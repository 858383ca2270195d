// What the installation run needs of the window it runs in. The installation
// declares it and the program's top layer implements it with the installer
// window, so this layer never reaches up into the user interface.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <functional>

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
    // Extracts the ZIP file the run has just written to `zipPath` into the
    // folder, moving the progress bar as it goes. Its bytes are read from
    // `archive`, the verified bytes it was written from, never back from the
    // file. The extraction's result code: 1 succeeded, 0 failed part way,
    // -1 refused; the log prints it as it is.
    virtual int32_t extractToFolder(const Text& zipPath, const ByteString& archive, const Text& targetFolder) = 0;
    // Runs `work` to its end while the window keeps answering (on a thread
    // of its own, where the view has one). `stopped` tells the work that the
    // program is ending and it should end soon: the program waits for it
    // first. By default the work runs here and is never asked to stop.
    using StoppableWork = std::function<void(const std::function<bool()>& stopped)>;
    virtual void runWhileAnswering(const StoppableWork& work) {
        work([] { return false; });
    }
};

} // namespace onesetup
