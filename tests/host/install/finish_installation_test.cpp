#include "install_fakes.h"
#include "test_support.h"

#include "install/default_install_folder.h"

#include <gtest/gtest.h>

using namespace onesetup;
using namespace onesetup::test;

namespace {

// The setting is divided at '|' into target, name and description, and an empty or absent field
// falls back by itself, whatever the others hold. Fields after the third are dropped:
// "a.exe|N|D|extra|more" gives the same result as "a.exe|N|D".
TEST(ShortcutFields, MissingAndEmptyFieldsTakeTheirDefaults) {
    // The default description begins with the software name, not with the name field: "|Tool|" is
    // expected to give the name Tool but a description that starts with abc. The literals are
    // UTF-8 in this source, and gbk() turns them into the GBK bytes that are compared.
    const std::string desc = "abc" + gbk(" - 桌面快捷图标");
    struct Case { std::string setting, target, name, description; } cases[] = {
        {"", "abc\\abc.exe", "abc", desc},
        {"|Tool|", "abc\\abc.exe", "Tool", desc},
        {"a.exe||", "a.exe", "abc", desc},
        {"a.exe", "a.exe", "abc", desc},
        {"a.exe|N|D", "a.exe", "N", "D"},
        {"a.exe|N|D|extra|more", "a.exe", "N", "D"},
        {"||D", "abc\\abc.exe", "abc", "D"},
        {" a.exe | N |", " a.exe ", " N ", desc},  // nothing is trimmed
    };
    for (const Case& c : cases) {
        ShortcutFields f = settleShortcutFields(Text(c.setting), "abc");
        EXPECT_EQ(f.target.str(), c.target) << c.setting;
        EXPECT_EQ(f.name.str(), c.name) << c.setting;
        EXPECT_EQ(f.description.str(), c.description) << c.setting;
    }
}

// A machine as a successful run leaves it: the install folder ends in a backslash, installOk is 1
// and the program's file exists. The desktop shortcut setting is not touched, so tests that leave
// it alone see the default fields, here abc.lnk pointing to abc\abc.exe below the install folder.
struct Finish : FakeInstaller {
    Finish() {
        state.config.softwareName = "abc";
        state.installFolder = "D:\\Apps\\";
        state.installOk = 1;
        files.files = {"D:\\Apps\\abc\\abc.exe"};
        // Text that is already in the log shows that the finishing steps append: had they replaced
        // the log, this line would be missing from the comparison.
        view.statusLog = "before\r\n\r\n";
    }
};

TEST(FinishInstallation, ShortcutLogHideLaunchPauseAndEndInThisOrder) {
    Finish f;
    f.state.config.runAfterInstall = "abc\\abc.exe /first";
    finishInstallation(f.context());

    // The view keeps the full text with its line ends, while the journal below shows the same
    // lines without them, so the two checks cover both the text and its place among the steps.
    EXPECT_EQ(f.statusLog().str(), "before\r\n\r\n" + gbk("正在创建桌面快捷方式图标！") + "\r\n\r\n" +
                                       gbk("安装成功！正在打开软件主程序！") + "\r\n\r\n");
    // The window is hidden after the launch line and before the program starts, and the exit comes
    // 1000 ms after the start. The command is written with the full program path in quotes and the
    // argument /first outside them.
    EXPECT_EQ(f.journal, (Journal{
        "line " + gbk("正在创建桌面快捷方式图标！"), "pause 10",
        "desktop",
        "shortcut C:\\Users\\u\\Desktop\\abc.lnk -> D:\\Apps\\abc\\abc.exe | abc" + gbk(" - 桌面快捷图标"),
        "line " + gbk("安装成功！正在打开软件主程序！"), "pause 10",
        "hide window",
        "run \"D:\\Apps\\abc\\abc.exe\" /first",
        "pause 1000",
        "exit 0",
    }));
}

TEST(FinishInstallation, ShortcutAndLaunchUnderAFolderWithBlanks) {
    Finish f;
    f.state.installFolder = "C:\\Program Files (x86)\\";
    f.files.files = {"C:\\Program Files (x86)\\My App\\My App.exe"};
    f.state.config.desktopShortcut = "My App\\My App.exe|My App|Start it";
    f.state.config.runAfterInstall = "My App\\My App.exe --from setup";
    f.system.desktop = "";  // no desktop folder: the link lands in the current folder
    finishInstallation(f.context());
    // Entries 0 to 2 are the first status line, its pause and the desktop lookup, so 3 is the
    // shortcut. Entries 4 to 6 are the launch line, its pause and the hiding of the window, so 7
    // is the start. A new step before either one shifts these positions.
    EXPECT_EQ(f.journal.at(3), "shortcut My App.lnk -> C:\\Program Files (x86)\\My App\\My App.exe | Start it");
    // The blanks in the folder and in the program's name stay inside the quotes, and the
    // arguments, which hold a blank too, follow unquoted.
    EXPECT_EQ(f.journal.at(7), "run \"C:\\Program Files (x86)\\My App\\My App.exe\" --from setup");
}

// The target names a file; blanks belong to its name, even where a shorter
// name before a blank exists in the folder.
TEST(FinishInstallation, ShortcutTargetIsTheInstallFolderPlusTheTargetAsWritten) {
    // In the last two rows arguments and quotes stay part of the target as well: unlike the launch
    // command, a shortcut target is not divided into program and arguments.
    struct Case { std::string setting, target; } cases[] = {
        {"App\\App Config.exe", "D:\\Apps\\App\\App Config.exe"},
        {"My App", "D:\\Apps\\My App"},
        {"abc\\abc.exe -tray", "D:\\Apps\\abc\\abc.exe -tray"},
        {"\"abc\\abc.exe\"", "D:\\Apps\\\"abc\\abc.exe\""},
    };
    for (const Case& c : cases) {
        Finish f;
        // These are the names a target could wrongly be shortened to: "My App" cut at its blank
        // would lead to My.exe, and "App\App Config.exe" to App.exe.
        f.files.files = {"D:\\Apps\\App\\App.exe", "D:\\Apps\\My.exe", "D:\\Apps\\abc\\abc.exe"};
        // Name and description are fixed to L and D, so the target is the one part that differs
        // between rows, and the link is L.lnk on the desktop.
        f.state.config.desktopShortcut = Text(c.setting + "|L|D");
        finishInstallation(f.context());
        EXPECT_EQ(f.journal.at(3), "shortcut C:\\Users\\u\\Desktop\\L.lnk -> " + c.target + " | D") << c.setting;
    }
}

TEST(FinishInstallation, WithoutAProgramNothingStartsAndTheInstallerStillEnds) {
    Finish f;
    f.state.config.runAfterInstall = Text();
    finishInstallation(f.context());
    // rfind with position 0 tests for a prefix: it gives 0 when the entry starts with "run ". That
    // covers a start through the desktop shell too, whose entry begins "run as desktop user".
    for (const std::string& entry : f.journal) EXPECT_NE(entry.rfind("run ", 0), 0u) << entry;
    EXPECT_EQ(f.platform.exits, std::vector<int32_t>{0});
}

// Only an elevated installer goes through the desktop shell; where that
// shell cannot start the program, a token that is not elevated does, and
// only where neither can be had does the program start the plain way, with
// the installer's own token.
TEST(FinishInstallation, AnElevatedInstallerStartsTheProgramAsTheDesktopUser) {
    const std::string plain = "run \"C:\\Program Files\\abc\\abc.exe\" /first now";
    const std::string shell = "run as desktop user C:\\Program Files\\abc\\abc.exe | /first now";
    const std::string unelevated = "run unelevated \"C:\\Program Files\\abc\\abc.exe\" /first now";
    struct Case { bool elevated, shellAnswers, tokenAnswers; std::vector<std::string> starts; } cases[] = {
        {false, true, true, {plain}},
        {false, false, true, {plain}},
        {true, true, true, {shell}},
        {true, false, true, {shell, unelevated}},
        {true, false, false, {shell, unelevated, plain}},
    };
    for (const Case& c : cases) {
        Finish f;
        f.state.installFolder = "C:\\Program Files\\";
        f.files.files = {"C:\\Program Files\\abc\\abc.exe"};
        f.state.config.runAfterInstall = "abc\\abc.exe /first now";
        f.system.elevated = c.elevated;
        f.system.desktopShellAnswers = c.shellAnswers;
        f.system.unelevatedTokenAnswers = c.tokenAnswers;
        finishInstallation(f.context());
        std::vector<std::string> starts;
        for (const std::string& entry : f.journal)
            if (entry.rfind("run ", 0) == 0) starts.push_back(entry);
        EXPECT_EQ(starts, c.starts) << c.elevated << c.shellAnswers << c.tokenAnswers;
        EXPECT_EQ(f.journal.back(), "exit 0");
    }
}

// The Start menu twin of the desktop shortcut: after it, before the launch
// line, in all users' Programs only when elevated, in a sub-folder whose
// missing levels are made and noted; what could not be made is skipped.
TEST(FinishInstallation, StartMenuShortcutFollowsTheDesktopOne) {
    // Written without the trailing backslash that the fake's folders have, since the expected
    // paths below add their own.
    const std::string user = "C:\\Users\\u\\Start Menu\\Programs";
    const std::string common = "C:\\ProgramData\\Start Menu\\Programs";
    const std::string to = " -> D:\\Apps\\abc\\abc.exe | abc" + gbk(" - 桌面快捷图标");
    // A sub-folder that climbs out with ".." or names a drive gives neither folder nor link: the
    // lookup of the Programs folder is then the one Start menu step. In the nested row both '\'
    // and '/' divide the levels, and the folders made are noted with a trailing backslash.
    struct Case {
        const char* what;
        bool elevated;
        std::string folder;       // start_menu_folder
        bool unsavable;           // the Start menu link cannot be saved
        std::vector<std::string> steps;  // journal entries between the desktop link and the launch line
        std::vector<std::string> foldersMade;
    } cases[] = {
        {"user", false, "", false, {"programs current user", "shortcut " + user + "\\abc.lnk" + to}, {}},
        {"elevated", true, "", false, {"programs all users", "shortcut " + common + "\\abc.lnk" + to}, {}},
        {"nested folder", false, "Maker\\" + gbk("示例") + "/Tools", false,
         {"programs current user", "make folder " + user + "\\Maker\\" + gbk("示例") + "\\",
          "make folder " + user + "\\Maker\\" + gbk("示例") + "\\Tools\\",
          "shortcut " + user + "\\Maker\\" + gbk("示例") + "\\Tools\\abc.lnk" + to},
         {user + "\\Maker\\" + gbk("示例") + "\\", user + "\\Maker\\" + gbk("示例") + "\\Tools\\"}},
        {"folder leaving Programs", false, "..\\..\\Startup", false, {"programs current user"}, {}},
        {"drive in folder", false, "C:\\Windows", false, {"programs current user"}, {}},
        {"unsavable", false, "", true, {"programs current user", "shortcut " + user + "\\abc.lnk" + to}, {}},
    };
    for (const Case& c : cases) {
        Finish f;
        f.state.options.startMenu = true;
        f.state.options.startMenuFolder = Text(c.folder);
        f.system.elevated = c.elevated;
        // Maker is there already under the user's Programs, so the nested row expects "make
        // folder" just for the two levels below it.
        f.files.folders = {user, common, user + "\\Maker"};
        // The link is still tried and journalled in this row, but it must not turn up in
        // linksMade.
        if (c.unsavable) f.system.unsavableLinks = {user + "\\abc.lnk"};
        finishInstallation(f.context());

        const std::string desktopLink = "C:\\Users\\u\\Desktop\\abc.lnk";
        Journal expected = {"line " + gbk("正在创建桌面快捷方式图标！"), "pause 10", "desktop",
                            "shortcut " + desktopLink + to};
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        expected.push_back("line " + gbk("安装成功！正在打开软件主程序！"));
        // Has to hold before the next line, which takes as many entries from the journal as are
        // expected: a shorter journal would be read past its end.
        ASSERT_GE(f.journal.size(), expected.size()) << c.what;
        EXPECT_EQ(Journal(f.journal.begin(), f.journal.begin() + static_cast<long>(expected.size())), expected) << c.what;

        std::vector<std::string> links, folders;
        for (const Text& t : f.state.linksMade) links.push_back(t.str());
        for (const Text& t : f.state.startMenuFoldersMade) folders.push_back(t.str());
        std::vector<std::string> expectedLinks = {desktopLink};
        // Takes the link path out of the last step: "shortcut " has 9 characters, and the path
        // ends before " -> ". For the "user" row the arrow is at 47, so 38 characters are taken,
        // up to and including abc.lnk. A row with a single step stopped at the Programs lookup and
        // has no link to expect.
        if (!c.unsavable && c.steps.size() > 1) expectedLinks.push_back(c.steps.back().substr(9, c.steps.back().find(" -> ") - 9));
        EXPECT_EQ(links, expectedLinks) << c.what;
        EXPECT_EQ(folders, c.foldersMade) << c.what;
        EXPECT_EQ(f.platform.exits, std::vector<int32_t>{0}) << c.what;
    }
}

// The whole installation as the page flow drives it: the default folder, a
// successful run, then the finishing steps, in one log.
TEST(Installation, RunThenFinishGivesTheSixLines) {
    FakeInstaller f;
    Journal registryCalls;
    // The registry fake gets a journal of its own, so its entries do not mix with the installer's.
    FakeRegistry registry{registryCalls};
    // The four bytes that open a zip entry, then filler. Nothing unpacks it: the view fake answers
    // the extraction with its set result, which is 1 by default.
    f.state.config.archive = bytes(std::string("PK\x03\x04", 4) + std::string(40, 'x'));
    f.state.config.softwareName = "abc";
    f.state.config.runAfterInstall = "abc\\abc.exe";
    f.files.folders = {"D:", "D:\\Apps", "C:\\Program Files"};

    // The default is worked out but not used further: the run below is given D:\Apps, as if the
    // user had chosen another folder.
    EXPECT_EQ(computeDefaultInstallFolder(f.state.config.softwareName, f.files, registry).str(), "C:\\Program Files");
    runInstallation(f.context(), "D:\\Apps");
    // Stops the test if the run failed, so that its failure lines are not mistaken for a fault in
    // the finishing steps.
    ASSERT_EQ(f.state.installOk, 1);
    finishInstallation(f.context());

    // The first four lines come from runInstallation and the last two from finishInstallation.
    std::string expected;
    for (const char* line : {"正在准备安装。。。", "正在提取文件。。。", "正在解压文件。。。", "正在解压完毕！",
                             "正在创建桌面快捷方式图标！", "安装成功！正在打开软件主程序！"})
        expected += gbk(line) + "\r\n\r\n";
    EXPECT_EQ(f.statusLog().str(), expected);
    EXPECT_EQ(f.platform.exits, std::vector<int32_t>{0});
}

} // namespace

// A run without a window: the same shortcut and lines, no pause, and the
// program only when the command line asked for it.
TEST(FinishInstallation, WithoutAReaderNoPauseAndTheProgramOnlyWhenAsked) {
    for (bool start : {false, true}) {
        Finish f;
        f.state.config.runAfterInstall = "abc\\abc.exe";
        // context() makes a fresh RunMode on each call, so the changed mode lasts only in this
        // copy, and this copy has to be passed on.
        InstallationContext context = f.context();
        context.mode.pausesForReader = false;
        context.mode.startProgram = start;
        finishInstallation(context);
        // The window is still told to hide. Both 10 ms pauses are gone, and so is the 1000 ms one
        // before the exit, even when the program is started.
        Journal expected = {
            "line " + gbk("正在创建桌面快捷方式图标！"),
            "desktop",
            "shortcut C:\\Users\\u\\Desktop\\abc.lnk -> D:\\Apps\\abc\\abc.exe | abc" + gbk(" - 桌面快捷图标"),
            "line " + gbk("安装成功！正在打开软件主程序！"),
            "hide window",
        };
        // A command without arguments ends right after the closing quote, with no blank behind it.
        if (start) expected.push_back("run \"D:\\Apps\\abc\\abc.exe\"");
        expected.push_back("exit 0");
        EXPECT_EQ(f.journal, expected) << start;
    }
}
