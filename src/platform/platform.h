// The installer's door to the operating system. The portable logic calls
// only this; Windows implements it for real, the host for tools and tests.
#pragma once

#include "base/text.h"

#include <cstdint>

namespace onesetup {

// Message box styles, with the values Windows gives them.
constexpr uint32_t kMbOk = 0x00000000;
constexpr uint32_t kMbIconError = 0x00000010;
constexpr uint32_t kMbTaskModal = 0x00002000;
constexpr uint32_t kMbYesNo = 0x00000004;
constexpr uint32_t kMbIconWarning = 0x00000030;
constexpr uint32_t kMbIconQuestion = 0x00000020;
constexpr uint32_t kMbIconInformation = 0x00000040;
constexpr int kIdYes = 6;

class PlatformServices {
public:
    virtual ~PlatformServices() = default;

    // The executable's file name after the last backslash, extension included.
    virtual Text ownExecutableName() = 0;
    // Task-modal, without owner window. Returns the button pressed.
    virtual int showMessageBox(const Text& text, const Text& caption, uint32_t style) = 0;
    // Ends the process. Only test fakes ever return from it.
    virtual void exitProcess(int32_t exitCode) = 0;

    // The folder picker, owned by the active window; the installer's other
    // windows are disabled while it is open. Empty on cancel.
    virtual Text browseForFolder(const Text& prompt) = 0;
    // Opens a web address in the user's browser; addresses that are not
    // http, https or mailto open nothing. Failures are not reported.
    virtual void openWebAddress(const Text& address) = 0;
};

} // namespace onesetup
