#include "install_fakes.h"
#include "test_support.h"

#include "install/install_folder_proposal.h"

#include <gtest/gtest.h>

using namespace onesetup;
using namespace onesetup::test;

namespace {

const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Elevated runs keep the program-files proposal; a run that is not elevated
// proposes the user's own programs folder, unless an earlier installation is
// found or the system has no such folder. Only an installer that registers
// itself looks for its own entry (here a per-user one), and only when it is
// not elevated.
TEST(InstallFolderProposal, PerUserFolderForRunsThatAreNotElevated) {
    const std::string perUser = "C:\\Users\\u\\AppData\\Local\\Programs\\";
    struct Case {
        const char* what;
        bool startMenu, uninstall, elevated, earlier, ownEntry;
        std::string userFolder;
        std::string proposed;
        bool askedForUserFolder;
    } cases[] = {
        {"no option", false, false, false, false, false, perUser, perUser, true},
        {"no option, elevated", false, false, true, false, false, perUser, "C:\\Program Files (x86)", false},
        {"no option, earlier installation", false, false, false, true, false, perUser, "D:\\Old\\", false},
        {"no option, an entry of its own is not looked for", false, false, false, false, true, perUser, perUser, true},
        {"start menu", true, false, false, false, false, perUser, perUser, true},
        {"uninstall", false, true, false, false, false, perUser, perUser, true},
        {"uninstall, its own entry", false, true, false, false, true, perUser, "E:\\Mine\\", false},
        {"elevated", true, true, true, false, false, perUser, "C:\\Program Files (x86)", false},
        // The user's entry is theirs to write: an elevated run would install
        // where it points, and act on the record it finds there.
        {"elevated, the user's own entry is not read", false, true, true, false, true, perUser,
         "C:\\Program Files (x86)", false},
        {"earlier installation", false, true, false, true, false, perUser, "D:\\Old\\", false},
        {"no per-user folder", false, true, false, false, false, "", "C:\\Program Files (x86)", true},
    };
    for (const Case& c : cases) {
        FakeInstaller f;
        FakeRegistry registry{f.journal};
        FakeLifecycle& lifecycle = f.lifecycle;
        lifecycle.userProgramFiles = Text(c.userFolder);
        f.state.config.softwareName = "abc";
        f.state.options.startMenu = c.startMenu;
        f.state.options.uninstall = c.uninstall;
        f.system.elevated = c.elevated;
        f.files.folders = {"C:\\Program Files", "C:\\Program Files (x86)", "D:\\Old", "D:\\Old\\abc"};
        if (c.earlier) registry.setValue(true, kUninstall + "abc", "UninstallString", "D:\\Old\\abc\\uninst.exe");
        if (c.ownEntry) {
            f.files.folders.insert("E:\\Mine");
            f.files.folders.insert("E:\\Mine\\abc");
            lifecycle.entries[{static_cast<int>(RegistryScope::user), "abc"}] = {
                {Text("UninstallString"), Text("\"E:\\Mine\\abc\\uninstall.exe\""), 0, false}};
        }
        Text proposed = proposeInstallFolder({f.state, f.files, registry, f.system, lifecycle});
        EXPECT_EQ(proposed.str(), c.proposed) << c.what;
        bool asked = false;
        for (const std::string& e : f.journal) asked = asked || e == "user program files";
        EXPECT_EQ(asked, c.askedForUserFolder) << c.what;
    }
}

} // namespace
