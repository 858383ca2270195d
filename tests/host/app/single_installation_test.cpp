// One installation at a time: who claims the application's mark, and how a
// run that finds it taken ends.
#include "app/single_installation.h"

#include "fakes/fake_installation_mutex.h"
#include "fakes/fake_platform.h"
#include "install/exit_code.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace onesetup;
using namespace onesetup::test;

namespace {

// Runs claimOnlyInstallation once per table row against fresh fakes. Each row sets one option, how
// long the mark stays taken and a command line; the software name reaches the call only inside a
// written payload. The checks then compare the returned go-on flag with what the fakes recorded:
// exit codes, claimed names and message boxes.
constexpr int kTaken = 1000;  // another run at work for as long as the test runs

TEST(SingleInstallation, ARunThatFindsAnotherAtWorkEndsWithoutStartingItsOwn) {
    enum Options { none, startMenu, uninstall, unattended };
    struct Case {
        const char* what;
        Options options;
        int takenFor;
        bool unavailable;
        const char* commandLine;
        bool goesOn;
        std::vector<int32_t> exits;
        bool box;
    } cases[] = {
        {"no options: never claims", none, kTaken, false, "setup.exe /S", true, {}, false},
        {"free: goes on", uninstall, 0, false, "setup.exe", true, {}, false},
        {"the system cannot make the mark", unattended, 0, true, "setup.exe /S", true, {}, false},
        {"taken, windowed, uninstall option", uninstall, kTaken, false, "setup.exe", false, {0}, true},
        {"taken, windowed, Start menu option", startMenu, kTaken, false, "setup.exe", false, {0}, true},
        {"taken, /S without permission is a windowed run", uninstall, kTaken, false, "setup.exe /S", false, {0}, true},
        {"taken, silent", unattended, kTaken, false, "setup.exe /S /D=C:\\Apps", false,
         {exitCodeNumber(SilentExitCode::installInProgress)}, false},
        {"taken, windowed with permission", unattended, kTaken, false, "setup.exe", false, {0}, true},
        {"taken, bad command line: left to the unattended route", unattended, kTaken, false, "setup.exe /X", true, {},
         false},
    };
    for (const Case& c : cases) {
        InstallerState state;
        // At most one flag is set per row, so with uninstall the unattended permission is off and
        // "/S" still expects a box and exit code 0.
        state.options.startMenu = c.options == startMenu;
        state.options.uninstall = c.options == uninstall;
        state.options.unattendedAllowed = c.options == unattended;
        InstallerConfig config;
        config.archive = bytes("PK");
        config.softwareName = Text(gbk("示例"));
        const ByteString payload = writePayload(config);
        // Fakes made anew for each row start with empty records, so the exact comparisons below
        // see one call only.
        FakePlatform platform;
        FakeInstallationMutex mutex;
        mutex.takenFor = c.takenFor;
        mutex.unavailable = c.unavailable;

        EXPECT_EQ(claimOnlyInstallation({state, platform, mutex, [&] { return payload; }}, Text(c.commandLine)), c.goesOn)
            << c.what;
        EXPECT_EQ(platform.exits, c.exits) << c.what;
        // One claim is expected even where the mark cannot be made or the command line is bad;
        // only a row with no option expects none.
        EXPECT_EQ(mutex.claims, c.options == none ? std::vector<std::string>{} : std::vector<std::string>{gbk("示例")})
            << c.what;
        // Fatal on a mismatch, because the next check indexes the first box; the remaining rows
        // are then not run.
        ASSERT_EQ(platform.boxes.size(), c.box ? 1u : 0u) << c.what;
        if (c.box) { EXPECT_NE(platform.boxes[0].find(gbk("示例 的另一个安装或卸载正在进行。")), std::string::npos) << c.what; }
    }
}

} // namespace
