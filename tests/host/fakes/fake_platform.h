// The one stand-in for the installer's system services in host tests: it
// records message boxes, exits, folder prompts and opened addresses, and
// ending the program returns so a test can look at what came before.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace onesetup::test {

using Journal = std::vector<std::string>;

class FakePlatform : public PlatformServices {
public:
    FakePlatform() = default;
    // Exits also go to a journal shared with other fakes, in step order.
    explicit FakePlatform(Journal& journal) : journal_(&journal) {}

    std::vector<std::string> boxes;  // "caption|text|style"
    std::vector<int32_t> exits;
    std::vector<std::string> prompts;
    std::vector<std::string> openedAddresses;
    Text chosenFolder;  // what the folder picker answers
    int boxAnswer = 1;  // the button a message box answers with (IDOK)

    Text ownExecutableName() override { return Text("setup.exe"); }
    int showMessageBox(const Text& text, const Text& caption, uint32_t style) override;
    void exitProcess(int32_t exitCode) override;
    Text browseForFolder(const Text& prompt) override;
    void openWebAddress(const Text& address) override { openedAddresses.push_back(address.str()); }

private:
    Journal* journal_ = nullptr;
};

} // namespace onesetup::test
