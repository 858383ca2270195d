// Whole installations under Wine with the x64 stub, driven through the
// window with real Win32 messages: the proposed folder from an earlier
// installation, the termination pass, extraction, the desktop shortcut and
// the launch; the two failures with their advice and help page; cancel
// during the pause before anything is written; and an installation large
// enough to take seconds, during which the window keeps answering and a
// cancel or a close is honoured at the next entry.
#include "wine_session.h"
#include "zip_builder.h"

#include "gbk.h"
#include "base/bytes.h"
#include "install/exit_code.h"
#include "install/registration.h"
#include "payload/installer_options.h"
#include "payload/payload_format.h"
#include "payload/pe_section.h"
#include "ui/window_layout.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <chrono>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace onesetup::test {
namespace {

using wine::gbk;
using wine::readFile;

const std::string kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SampleApp";
const std::string kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const std::string kCommonShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const std::string kHelpPage = "http://help.example/sample";

std::string utf8(const std::string& gbkBytes) {
    std::string out;
    tools::gbkToUtf8(gbkBytes, &out);
    return out;
}

std::string id(Control c) { return std::to_string(controlId(c)); }

using wine::unhex;

std::string logOf(std::initializer_list<std::string> utf8Lines) {
    std::string log;
    for (const std::string& line : utf8Lines) log += gbk(line) + "\r\n\r\n";
    return log;
}

using Records = std::vector<std::pair<std::string, std::string>>;

// What a recorder program noted: one (command line, current folder) per
// start. With `awaitSeconds`, what it notes once it has started, which may
// be after the installer has ended.
Records recordsOf(const fs::path& program, int awaitSeconds = 0) {
    const std::string path = program.string() + ".record";
    Records records;
    std::istringstream in(awaitSeconds ? wine::awaitFile(path, awaitSeconds) : readFile(path));
    std::string key, value;
    while (in >> key >> value) {
        if (key == "cmd") records.push_back({unhex(value), ""});
        else if (key == "cwd" && !records.empty()) records.back().second = unhex(value);
    }
    return records;
}

// The rights a recorder program noted at its last start: "elevated",
// "administrator" (1 when it acts as a member of Administrators) and
// "integrity" (the level's number, 8192 medium, 12288 high).
std::map<std::string, std::string> rightsOf(const fs::path& program, int awaitSeconds) {
    std::istringstream in(wine::awaitFile(program.string() + ".record", awaitSeconds));
    std::map<std::string, std::string> rights;
    std::string key, value;
    while (in >> key >> value)
        if (key != "cmd" && key != "cwd") rights[key] = value;
    return rights;
}

// Files and folders below `root`, relative; folders end in "/".
std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).generic_string();
        tree.insert(e.is_directory() ? rel + "/" : rel);
    }
    return tree;
}

std::string noise(std::size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// An uninstaller image as an installer carries it: its length, then raw deflate.
ByteString packedImage(const std::string& image) {
    std::string out(4 + compressBound(static_cast<uLong>(image.size())) + 64, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(image.data()));
    z.avail_in = static_cast<uInt>(image.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[4]);
    z.avail_out = static_cast<uInt>(out.size() - 4);
    deflate(&z, Z_FINISH);
    out.resize(4 + z.total_out);
    deflateEnd(&z);
    writeLe32(reinterpret_cast<unsigned char*>(&out[0]), static_cast<uint32_t>(image.size()));
    return ByteString::adopt(out);
}

class InstallOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ONESETUP_REQUIRE_WINE();
        dir_ = fs::path(ONESETUP_WINE_WORK) /
               ("install-" + std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // What another test (or a run before) left on the machine.
        drive({"regdel", "hklm64", wine::hex(kUninstallKey), "regdel", "hklm32", wine::hex(kUninstallKey)});
    }

    std::string bin(const std::string& name) const {
        return readFile(fs::path(ONESETUP_BIN_DIR) / "windows-x64" / name);
    }
    std::string windows(const fs::path& p) const { return wine::windowsPath(p.string()); }
    std::string windows(const char* relative) const { return windows(dir_ / relative); }

    wine::Report drive(const std::vector<std::string>& steps) {
        return wine::run(std::string(ONESETUP_BIN_DIR) + "/windows-x64/install_driver.exe", steps);
    }

    InstallerConfig sample(const std::string& archive) {
        InstallerConfig v;
        v.archive = ByteString::adopt(archive);
        v.agreementTitle = Text(gbk("示例 许可协议"));
        v.agreementText = "Terms.";
        v.installTitle = Text(gbk("安装示例"));
        v.installText = "Install.";
        v.softwareName = "SampleApp";
        v.errorHelpPage = Text(kHelpPage);
        return v;
    }

    std::string writeInstaller(const InstallerConfig& config, const std::string& name, const ByteString& options = {},
                               const std::string& arch = "x64") {
        std::string stub = readFile(fs::path(ONESETUP_BIN_DIR) / ("onesetup-stub-" + arch + ".exe"));
        EmbedResult r = embedPayload(ByteString::adopt(stub), writePayload(config), options);
        EXPECT_EQ(r.error, "");
        std::ofstream(dir_ / name, std::ios::binary) << r.image.toString();
        return windows(dir_ / name);
    }
    // With the uninstall option the installer carries its uninstaller, made
    // of the same stub as pack makes it.
    std::string writeInstaller(const InstallerConfig& config, const std::string& name, InstallerOptions options,
                               const std::string& arch = "x64") {
        if (options.uninstall && options.uninstallerImage.empty()) {
            const std::string stub = readFile(fs::path(ONESETUP_BIN_DIR) / ("onesetup-stub-" + arch + ".exe"));
            options.uninstallerImage = packedImage(uninstallerImageOf(ByteString::adopt(stub), options).toString());
        }
        return writeInstaller(config, name, writeOptionsRecord(optionEntries(options)), arch);
    }

    // Copies a helper program of the tests to `relative`.
    fs::path putHelper(const std::string& helper, const std::string& relative) {
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative, std::ios::binary) << bin(helper);
        return dir_ / relative;
    }

    // http addresses go to a recorder in the test folder instead of a browser.
    fs::path recordBrowser() {
        fs::path browser = putHelper("install_recorder.exe", "browser.exe");
        wine::Report r = drive({"regset", "hkcr", wine::hex("http\\shell\\open\\command"), "-",
                                wine::hex("\"" + windows(browser) + "\" \"%1\"")});
        EXPECT_EQ(r.first("regset"), "0") << r.raw;
        return browser;
    }

    fs::path dir_;
};

TEST_F(InstallOnWindows, FullInstallIntoTheEarlierFolder) {
    const std::string program = "SampleApp/Sample App.exe";
    std::vector<ZipItem> items = {
        folderItem("SampleApp/"),
        fileItem(program, bin("install_recorder.exe"), 8),
        folderItem("SampleApp/data/"),
        fileItem("SampleApp/data/readme.txt", "read me\r\n"),
        fileItem("SampleApp/data/" + gbk("说明") + ".txt", gbk("示例"), 8),
        fileItem("SampleApp/data/blob.bin", noise(300000), 8),
        folderItem("SampleApp/empty/"),
    };
    InstallerConfig config = sample(buildZip(items));
    config.processesToEnd = "install_victim.exe,setup-sample.exe";
    config.runAfterInstall = "SampleApp\\Sample App.exe --alpha \"b c\"";
    const std::string linkName = "Sample App " + gbk("示例");
    config.desktopShortcut = Text("SampleApp\\Sample App.exe|" + linkName + "|" + gbk("示例程序"));
    std::string setup = writeInstaller(config, "setup-sample.exe");

    // An earlier installation in a folder whose name holds a blank, and a
    // program where an unquoted command line would find one first.
    fs::path earlier = dir_ / "earlier folder";
    fs::create_directories(earlier / "SampleApp");
    std::ofstream(earlier / "SampleApp" / "uninst.exe") << "old uninstaller";
    fs::path decoy = putHelper("install_recorder.exe", "earlier.exe");
    fs::path victim = putHelper("install_victim.exe", "install_victim.exe");

    // The prefix's desktop is the Linux home folder: the shortcut goes to a
    // desktop of this test instead.
    fs::create_directories(dir_ / "desktop");
    wine::Report d = drive({"regset", "hkcu", wine::hex(kUserShellFolders), wine::hex("Desktop"),
                            wine::hex(windows("desktop")), "desktop"});
    std::string desktop = unhex(d.first("desktop"));
    ASSERT_EQ(desktop, windows("desktop")) << d.raw;
    std::string link = desktop + "\\" + linkName + ".lnk";

    wine::Report r = drive({
        "remove", wine::hex(link),
        "regset", "hklm64", wine::hex(kUninstallKey), wine::hex("UninstallString"),
        wine::hex(windows(earlier / "SampleApp" / "uninst.exe")),
        "spawn", windows(victim),
        "start", setup,
        "text", id(Control::编辑框路径),
        "press", id(Control::按钮接受),
        "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), "30",
        "press", id(Control::按钮接受),
        "watch", "180",
        "exit", "30",
        "alive",
        "link", wine::hex(link),
    });

    EXPECT_EQ(r.first("window"), "1") << r.raw;
    EXPECT_EQ(r.first("text"), id(Control::编辑框路径) + " " + wine::hex(windows(earlier) + "\\")) << r.raw;
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_EQ(r.first("progress-last"), "100") << r.raw;
    EXPECT_EQ(r.first("hidden"), "1") << r.raw;
    EXPECT_EQ(unhex(r.first("log")), logOf({"正在准备安装。。。", "正在提取文件。。。", "正在解压文件。。。", "正在解压完毕！",
                                            "正在创建桌面快捷方式图标！", "安装成功！正在打开软件主程序！"}))
        << r.raw;
    EXPECT_EQ(r.first("alive"), "0") << "the listed process was ended\n" << r.raw;
    EXPECT_EQ(r.first("helper-exit"), "0") << r.raw;

    // The archive's files and folders, what was there before, what the
    // started program wrote, and no archive file. Wine keeps Windows names
    // as UTF-8 on Linux.
    std::set<std::string> expected = {"SampleApp/uninst.exe", program + ".record"};
    for (const ZipItem& item : items) expected.insert(utf8(item.name));
    EXPECT_EQ(treeOf(earlier), expected);
    for (const ZipItem& item : items) {
        if (!item.data.empty()) {
            EXPECT_TRUE(readFile(earlier / utf8(item.name)) == item.data) << item.name;
        }
    }

    EXPECT_EQ(r.first("link-loaded"), "1") << r.raw;
    EXPECT_EQ(unhex(r.first("link-target")), windows(earlier) + "\\SampleApp\\Sample App.exe") << r.raw;
    EXPECT_EQ(unhex(r.first("link-description")), gbk("示例程序")) << r.raw;
    EXPECT_EQ(r.first("link-arguments"), "-") << r.raw;
    // Wine's loader reads any show command but 1, 3 and 7 back as 1, as the
    // link format allows; the saved header field shows what was set.
    EXPECT_EQ(r.first("link-folder"), "-") << r.raw;
    std::string lnk = readFile(dir_ / "desktop" / (utf8(linkName) + ".lnk"));
    ASSERT_GE(lnk.size(), 64u);
    EXPECT_EQ(lnk.substr(60, 4), std::string("\x05\0\0\0", 4)) << "the show command as saved";

    // The installed program started once, quoted, with its arguments, in
    // the installer's folder; the program an unquoted line would have
    // started never ran.
    auto runs = recordsOf(earlier / "SampleApp" / "Sample App.exe", 60);
    ASSERT_EQ(runs.size(), 1u) << r.raw;
    EXPECT_EQ(runs[0].first, "\"" + windows(earlier) + "\\SampleApp\\Sample App.exe\" --alpha \"b c\"");
    EXPECT_EQ(runs[0].second, windows(dir_));
    EXPECT_TRUE(recordsOf(decoy).empty());
}

// A DLL of a name the installer loads after its start, left beside it in
// its folder (a Downloads folder, for the attacker who can write there),
// with Wine told to prefer a native DLL of that name over its own: a whole
// installation through the window never loads it. Of the two names loaded
// late, uxtheme.dll is left out: Wine resolves it at the start as an import
// of its common controls, from the program's folder, since it does not
// read the load configuration's DependentLoadFlags; that only a real
// Windows can show.
TEST_F(InstallOnWindows, DllsPlantedBesideTheInstallerAreNeverLoaded) {
    std::vector<ZipItem> items = {folderItem("SampleApp/"), fileItem("SampleApp/SampleApp.exe", bin("install_victim.exe"))};
    InstallerConfig config = sample(buildZip(items));
    config.runAfterInstall = "SampleApp\\SampleApp.exe";
    std::string setup = writeInstaller(config, "setup-planted.exe");
    const char* planted[] = {"msimg32"};
    std::vector<std::string> steps;
    for (const char* name : planted) {
        std::ofstream(dir_ / (std::string(name) + ".dll"), std::ios::binary) << bin(std::string("planted-") + name + ".dll");
        steps.insert(steps.end(), {"regset", "hkcu", wine::hex("Software\\Wine\\AppDefaults\\setup-planted.exe\\DllOverrides"),
                                   wine::hex(name), wine::hex("native,builtin")});
    }
    fs::create_directories(dir_ / "desktop");
    fs::create_directories(dir_ / "target");
    steps.insert(steps.end(), {"regset", "hkcu", wine::hex(kUserShellFolders), wine::hex("Desktop"), wine::hex(windows("desktop")),
                               "start", setup,
                               "press", id(Control::按钮接受),
                               "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), "30",
                               "set", id(Control::编辑框路径), wine::hex(windows("target")),
                               "press", id(Control::按钮接受),
                               "watch", "120",
                               "exit", "30"});
    wine::Report r = drive(steps);
    EXPECT_EQ(r.all("regset"), std::vector<std::string>(std::size(planted) + 1, "0")) << r.raw;
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_TRUE(fs::exists(dir_ / "target" / "SampleApp" / "SampleApp.exe")) << r.raw;
    for (const char* name : planted) EXPECT_FALSE(fs::exists(dir_ / (std::string(name) + ".dll.loaded"))) << name;
}

// An elevated installer hands its administrator's token neither to the
// program it starts nor to the browser that shows the help page. Wine has
// no desktop shell to start them as the signed-in user, so they start
// through a token that is not elevated: Wine's linked token, which reads as
// not elevated but keeps the groups and the high integrity level (Wine does
// not filter them; Windows does). The program's current folder is still
// the installer's.
TEST_F(InstallOnWindows, AnElevatedInstallerGivesTheProgramAndTheBrowserNoAdministratorsToken) {
    std::vector<ZipItem> items = {folderItem("SampleApp/"), fileItem("SampleApp/SampleApp.exe", bin("install_recorder.exe"))};
    InstallerConfig config = sample(buildZip(items));
    config.runAfterInstall = "SampleApp\\SampleApp.exe --first";
    std::string setup = writeInstaller(config, "setup-rights.exe");
    fs::path browser = recordBrowser();
    fs::create_directories(dir_ / "desktop");
    fs::create_directories(dir_ / "target");
    auto install = [&](const fs::path& target, const std::vector<std::string>& until) {
        std::vector<std::string> steps = {
            "regset", "hkcu", wine::hex(kUserShellFolders), wine::hex("Desktop"), wine::hex(windows("desktop")),
            "start", setup, "elevated",
            "press", id(Control::按钮接受),
            "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), "30",
            "set", id(Control::编辑框路径), wine::hex(windows(target)),
            "press", id(Control::按钮接受)};
        steps.insert(steps.end(), until.begin(), until.end());
        return drive(steps);
    };
    wine::Report installed = install(dir_ / "target", {"watch", "120", "exit", "30"});
    ASSERT_EQ(installed.first("exit"), "0") << installed.raw;
    // Wine gives a program that asks for the highest level it can have
    // (the stub's manifest) the full token.
    ASSERT_EQ(installed.first("installer-elevated"), "1") << installed.raw;
    const fs::path program = dir_ / "target" / "SampleApp" / "SampleApp.exe";
    auto runs = recordsOf(program, 60);
    ASSERT_EQ(runs.size(), 1u) << installed.raw;
    EXPECT_EQ(runs[0].first, "\"" + windows(program) + "\" --first");
    EXPECT_EQ(runs[0].second, windows(dir_)) << "the installer's folder";
    auto rights = rightsOf(program, 5);
    EXPECT_EQ(rights["elevated"], "0") << "administrator " << rights["administrator"] << ", integrity " << rights["integrity"];

    // A folder that does not exist: the failure's help page.
    wine::Report failed = install(dir_ / "missing", {"wait-file", wine::hex(windows(browser) + ".record"), "60",
                                                     "press", id(Control::按钮拒绝), "exit", "30"});
    EXPECT_EQ(failed.first("file-found"), "1") << failed.raw;
    auto opened = recordsOf(browser, 60);
    ASSERT_EQ(opened.size(), 1u) << failed.raw;
    EXPECT_NE(opened[0].first.find(kHelpPage), std::string::npos) << opened[0].first;
    rights = rightsOf(browser, 5);
    EXPECT_EQ(rights["elevated"], "0") << "administrator " << rights["administrator"] << ", integrity " << rights["integrity"];
}

// The desktop shortcut's twin in the Start menu, in a folder of GBK
// characters and a blank below Programs. Both Programs folders point into
// the test's folder, so whichever the installer picks is seen.
TEST_F(InstallOnWindows, StartMenuShortcutInAFolderBelowPrograms) {
    std::vector<ZipItem> items = {folderItem("SampleApp/"), fileItem("SampleApp/SampleApp.exe", bin("install_victim.exe"))};
    InstallerConfig config = sample(buildZip(items));
    config.desktopShortcut = Text("|Sample|" + gbk("示例程序"));
    InstallerOptions options;
    options.startMenu = true;
    options.startMenuFolder = Text(gbk("示例 公司") + "\\Tools");
    std::string setup = writeInstaller(config, "setup-start-menu.exe", options);
    for (const char* folder : {"desktop", "user-programs", "common-programs", "target"}) fs::create_directories(dir_ / folder);
    wine::Report d = drive({
        "regset", "hkcu", wine::hex(kUserShellFolders), wine::hex("Desktop"), wine::hex(windows("desktop")),
        "regset", "hkcu", wine::hex(kUserShellFolders), wine::hex("Programs"), wine::hex(windows("user-programs")),
        "regset", "hklm64", wine::hex(kCommonShellFolders), wine::hex("Common Programs"),
        wine::hex(windows("common-programs")),
    });
    ASSERT_EQ(d.all("regset"), (std::vector<std::string>{"0", "0", "0"})) << d.raw;

    wine::Report r = drive({
        "start", setup,
        "elevated",
        "press", id(Control::按钮接受),
        "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), "30",
        "set", id(Control::编辑框路径), wine::hex(windows("target")),
        "press", id(Control::按钮接受),
        "watch", "120",
        "exit", "30",
    });
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    // The log is the default one: the Start menu shortcut adds no line.
    EXPECT_EQ(unhex(r.first("log")), logOf({"正在准备安装。。。", "正在提取文件。。。", "正在解压文件。。。", "正在解压完毕！",
                                            "正在创建桌面快捷方式图标！", "安装成功！正在打开软件主程序！"}))
        << r.raw;
    const bool elevated = r.first("installer-elevated") == "1";
    const std::string used = elevated ? "common-programs" : "user-programs";
    const std::string unused = elevated ? "user-programs" : "common-programs";
    EXPECT_EQ(treeOf(dir_ / used),
              (std::set<std::string>{utf8(gbk("示例 公司")) + "/", utf8(gbk("示例 公司")) + "/Tools/",
                                     utf8(gbk("示例 公司")) + "/Tools/Sample.lnk"}))
        << "elevated " << elevated;
    EXPECT_TRUE(fs::is_empty(dir_ / unused));
    EXPECT_TRUE(fs::exists(dir_ / "desktop" / "Sample.lnk"));

    const std::string link = windows(dir_ / used) + "\\" + gbk("示例 公司") + "\\Tools\\Sample.lnk";
    wine::Report l = drive({"link", wine::hex(link)});
    EXPECT_EQ(l.first("link-loaded"), "1") << l.raw;
    EXPECT_EQ(unhex(l.first("link-target")), windows("target") + "\\SampleApp\\SampleApp.exe") << l.raw;
    EXPECT_EQ(unhex(l.first("link-description")), gbk("示例程序")) << l.raw;
}

// An application's whole life with every lifecycle option on and a name of
// GBK characters and a blank: installed, registered, upgraded over itself
// (the second installer proposes the first one's folder and removes the
// file the new version dropped), then uninstalled while a file is held
// open and the user has added one.
TEST_F(InstallOnWindows, InstallUpgradeAndUninstall) {
    const std::string name = gbk("示例 App");
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
    auto items = [&](bool withOld) {
        std::vector<ZipItem> v = {folderItem(name + "/"), fileItem(name + "/" + name + ".exe", "program"),
                                  folderItem(name + "/data/"), fileItem(name + "/data/keep.txt", "keep"),
                                  fileItem(name + "/data/held.txt", "held")};
        if (withOld) v.push_back(fileItem(name + "/data/old.txt", "old"));
        return v;
    };
    InstallerOptions options;
    options.startMenu = true;
    options.startMenuFolder = Text(gbk("示例 公司"));
    options.uninstall = true;
    options.uninstallDisplayName = Text(gbk("示例 程序"));
    options.uninstallPublisher = Text(gbk("示例公司"));
    options.uninstallDisplayVersion = "1.0";
    InstallerConfig config = sample(buildZip(items(true)));
    config.softwareName = Text(name);
    std::string setup1 = writeInstaller(config, "setup-1.exe", options);
    config.archive = ByteString::adopt(buildZip(items(false)));
    std::string setup2 = writeInstaller(config, "setup-2.exe", options);

    for (const char* folder : {"desktop", "user-programs", "common-programs"}) fs::create_directories(dir_ / folder);
    const fs::path target = dir_ / utf8(gbk("目标 folder"));
    fs::create_directories(target);
    const fs::path app = target / utf8(name);
    // The installer's paths are GBK; the Linux names Wine keeps are UTF-8.
    const std::string winTarget = gbk(windows(target)), winApp = gbk(windows(app));
    drive({"regdel", "hklm64", wine::hex(key), "regdel", "hkcu", wine::hex(key),
           "regset", "hkcu", wine::hex(kUserShellFolders), wine::hex("Desktop"), wine::hex(windows("desktop")),
           "regset", "hkcu", wine::hex(kUserShellFolders), wine::hex("Programs"), wine::hex(windows("user-programs")),
           "regset", "hklm64", wine::hex(kCommonShellFolders), wine::hex("Common Programs"),
           wine::hex(windows("common-programs"))});

    auto install = [&](const std::string& setup, bool setFolder) {
        std::vector<std::string> steps = {"start", setup, "elevated", "text", id(Control::编辑框路径),
                                          "press", id(Control::按钮接受),
                                          "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), "30"};
        if (setFolder) steps.insert(steps.end(), {"set", id(Control::编辑框路径), wine::hex(winTarget)});
        steps.insert(steps.end(), {"press", id(Control::按钮接受), "watch", "120", "exit", "30"});
        return drive(steps);
    };
    wine::Report first = install(setup1, true);
    ASSERT_EQ(first.first("exit"), "0") << first.raw;
    const bool elevated = first.first("installer-elevated") == "1";
    const std::string root = elevated ? "hklm64" : "hkcu";
    const std::string programs = elevated ? "common-programs" : "user-programs";
    EXPECT_TRUE(fs::exists(app / "uninstall.exe"));
    EXPECT_TRUE(fs::exists(app / "uninstall.dat"));
    EXPECT_LT(fs::file_size(app / "uninstall.exe"), 1u << 20) << "the stub without the application";
    EXPECT_TRUE(fs::exists(dir_ / programs / utf8(gbk("示例 公司")) / (utf8(name) + ".lnk")));

    // The entry, read back through the Unicode calls: GBK texts became the
    // right characters.
    const std::string uninstaller = "\"" + winApp + "\\uninstall.exe\"";
    struct Value { const char* name; std::string shown; } values[] = {
        {"DisplayName", "sz " + wine::hex("示例 程序")},
        {"Publisher", "sz " + wine::hex("示例公司")},
        {"DisplayVersion", "sz " + wine::hex("1.0")},
        {"UninstallString", "sz " + wine::hex(utf8(uninstaller))},
        {"InstallLocation", "sz " + wine::hex(windows(app))},
        {"DisplayIcon", "sz " + wine::hex(utf8(winApp + "\\" + name + ".exe"))},
        {"NoModify", "dword 1"},
        {"NoRepair", "dword 1"},
        {"QuietUninstallString", "none"},
    };
    std::vector<std::string> query;
    for (const Value& v : values) query.insert(query.end(), {"regquery", root, wine::hex(key), wine::hex(v.name)});
    wine::Report entry = drive(query);
    std::vector<std::string> shown = entry.all("regvalue");
    ASSERT_EQ(shown.size(), std::size(values)) << entry.raw;
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], values[i].shown) << values[i].name;
    wine::Report more = drive({"regquery", root, wine::hex(key), wine::hex("EstimatedSize"),
                               "regquery", root, wine::hex(key), wine::hex("InstallDate")});
    EXPECT_EQ(more.all("regvalue").at(0).rfind("dword ", 0), 0u) << more.raw;
    EXPECT_EQ(unhex(more.all("regvalue").at(1).substr(3)).size(), 8u) << more.raw;

    // The upgrade proposes the earlier folder and drops the file the new
    // version no longer has.
    std::ofstream(app / "user.txt") << "mine";
    wine::Report second = install(setup2, false);
    EXPECT_EQ(second.first("text"), id(Control::编辑框路径) + " " + wine::hex(winTarget + "\\")) << second.raw;
    EXPECT_EQ(second.first("exit"), "0") << second.raw;
    EXPECT_FALSE(fs::exists(app / "data" / "old.txt"));
    EXPECT_TRUE(fs::exists(app / "data" / "keep.txt"));
    EXPECT_TRUE(fs::exists(app / "user.txt"));

    // The uninstaller asks once; its copy reports the file held open.
    const std::string caption = gbk("示例 程序") + gbk(" 卸载");
    wine::Report u = drive({"hold", wine::hex(winApp + "\\data\\held.txt"),
                            "launch", windows(app) + "\\uninstall.exe",
                            "dialog", wine::hex(caption), "60", "answer", "6",
                            "exit", "30",
                            "dialog", wine::hex(caption), "120", "answer", "1"});
    EXPECT_EQ(u.first("held"), "1") << u.raw;
    EXPECT_EQ(u.all("dialog-found"), (std::vector<std::string>{"1", "1"})) << u.raw;
    EXPECT_EQ(unhex(u.all("dialog-text").at(0)), gbk("确定要从这台电脑上完全移除 示例 程序 及其所有组件吗？")) << u.raw;
    EXPECT_EQ(unhex(u.all("dialog-text").at(1)),
              gbk("以下文件正在使用，未能删除：") + "\r\n" + winApp + "\\data\\held.txt\r\n" +
                  gbk("\r\n关闭使用它们的程序后，请手动删除。"))
        << u.raw;
    EXPECT_EQ(u.first("exit"), "0") << u.raw;

    // Wait for the copy to end before looking.
    for (int i = 0; i < 100 && fs::exists(app / "uninstall.dat"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(treeOf(target), (std::set<std::string>{utf8(name) + "/", utf8(name) + "/user.txt", utf8(name) + "/data/",
                                                     utf8(name) + "/data/held.txt"}));
    // Wine's menu builder leaves a .desktop file of its own beside a link.
    for (const auto& e : fs::directory_iterator(dir_ / "desktop")) EXPECT_NE(e.path().extension(), ".lnk") << e.path();
    EXPECT_TRUE(fs::is_empty(dir_ / programs)) << "the Start menu folder went with its shortcut";
    wine::Report gone = drive({"regquery", root, wine::hex(key), wine::hex("DisplayName")});
    EXPECT_EQ(gone.first("regvalue"), "none") << gone.raw;
}

// The 32-bit installer (one start: each costs a minute under emulation)
// writes a 32-bit uninstaller and its entry in the registry's 64-bit view,
// where the default-folder lookup of either build reads.
TEST_F(InstallOnWindows, X86InstallerRegistersInTheSixtyFourBitView) {
    if (!wine::canRun32Bit()) ONESETUP_CANNOT_RUN("32-bit Windows programs cannot run here");
    std::vector<ZipItem> items = {folderItem("SampleApp/"), fileItem("SampleApp/SampleApp.exe", "program")};
    InstallerOptions options;
    options.uninstall = true;
    std::string setup = writeInstaller(sample(buildZip(items)), "setup-x86.exe", options, "x86");
    fs::create_directories(dir_ / "target");
    wine::Report r = drive({"start", setup, "press", id(Control::按钮接受),
                            "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), "300",
                            "set", id(Control::编辑框路径), wine::hex(windows("target")),
                            "press", id(Control::按钮接受), "watch", "600", "exit", "60",
                            "regquery", "hklm64", wine::hex(kUninstallKey), wine::hex("UninstallString"),
                            "regquery", "hklm32", wine::hex(kUninstallKey), wine::hex("UninstallString")});
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_EQ(r.all("regvalue"),
              (std::vector<std::string>{"sz " + wine::hex("\"" + windows("target") + "\\SampleApp\\uninstall.exe\""),
                                        "none"}))
        << r.raw;
    PeFileInfo uninstaller = inspectPeFile(ByteString::adopt(readFile(dir_ / "target" / "SampleApp" / "uninstall.exe")));
    EXPECT_EQ(uninstaller.arch, PeArch::x86);
    EXPECT_TRUE(optionsFromEntries(readOptionsRecord(uninstaller.options).entries).uninstallerMode);
    drive({"regdel", "hklm64", wine::hex(kUninstallKey)});
}

// The running installer renamed while its window waits and another
// installer put at its old name (both through Windows' own calls): the
// uninstaller written is the one the installer carries; an installer that
// carries none writes none and registers nothing, since nothing is made of
// its own file.
TEST_F(InstallOnWindows, ARenamedRunningInstallerStillWritesItsOwnUninstaller) {
    std::vector<ZipItem> items = {folderItem("SampleApp/"), fileItem("SampleApp/SampleApp.exe", "program")};
    const std::string stub = readFile(fs::path(ONESETUP_BIN_DIR) / "onesetup-stub-x64.exe");
    const std::string crafted = writeInstaller(sample(buildZip(items)), "crafted.exe", ByteString(), "x86");
    struct Case { const char* what; bool carried; } cases[] = {{"carried", true}, {"carrying none", false}};
    for (const Case& c : cases) {
        InstallerOptions options;
        options.uninstall = true;
        const std::string made = uninstallerImageOf(ByteString::adopt(stub), options).toString();
        if (c.carried) options.uninstallerImage = packedImage(made);
        const std::string name = std::string("setup-renamed-") + (c.carried ? "carried" : "none") + ".exe";
        const std::string setup = writeInstaller(sample(buildZip(items)), name, writeOptionsRecord(optionEntries(options)));
        const fs::path target = dir_ / (std::string("target-") + (c.carried ? "carried" : "none"));
        fs::create_directories(target);
        wine::Report r = drive({"start", setup, "press", id(Control::按钮接受),
                                "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), "30",
                                "rename", wine::hex(setup), wine::hex(setup + ".moved"),
                                "copy", wine::hex(crafted), wine::hex(setup),
                                "set", id(Control::编辑框路径), wine::hex(windows(target)),
                                "press", id(Control::按钮接受), "watch", "120", "exit", "30",
                                "regquery", "hklm64", wine::hex(kUninstallKey), wine::hex("UninstallString")});
        ASSERT_EQ(r.first("exit"), "0") << c.what << r.raw;
        const fs::path uninstaller = target / "SampleApp" / "uninstall.exe";
        if (c.carried) {
            const std::string written = readFile(uninstaller);
            EXPECT_TRUE(written == made) << c.what << ": " << written.size() << " bytes written, " << made.size()
                                         << " expected; renamed " << r.first("renamed") << ", copied "
                                         << r.first("copied");
        } else {
            EXPECT_FALSE(fs::exists(uninstaller)) << c.what;
            EXPECT_EQ(r.first("regvalue"), "none") << c.what << r.raw;
        }
        EXPECT_TRUE(fs::exists(target / "SampleApp" / "SampleApp.exe")) << c.what;
        drive({"regdel", "hklm64", wine::hex(kUninstallKey), "regdel", "hkcu", wine::hex(kUninstallKey)});
    }
}

struct FailureCase {
    const char* what;
    bool folderExists;
    bool corruptArchive;
    std::vector<std::string> lines;
    std::set<std::string> leftBehind;  // in the folder, when it exists
};

class InstallFailsOnWindows : public InstallOnWindows, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFailsOnWindows, LogAdviceHelpPageAndCancel) {
    const FailureCase& c = GetParam();
    std::vector<ZipItem> items = {folderItem("SampleApp/"), fileItem("SampleApp/a.txt", "aaaa")};
    if (c.corruptArchive) items[1].crc = 0x12345678;
    std::string setup = writeInstaller(sample(buildZip(items)), "setup-fails.exe");
    fs::path browser = recordBrowser();
    fs::path target = dir_ / "target";
    if (c.folderExists) fs::create_directories(target);

    wine::Report r = drive({
        "start", setup,
        "press", id(Control::按钮接受),
        "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), "30",
        "set", id(Control::编辑框路径), wine::hex(windows(target)),
        "press", id(Control::按钮接受),
        "wait-text", id(Control::编辑框显示内容), wine::hex(gbk("点击 [取消] 退出本次安装。")), "60",
        // The help page opens after the last advice line; cancelling before
        // the browser has started would end that.
        "wait-file", wine::hex(windows(browser) + ".record"), "60",
        "text", id(Control::编辑框显示内容),
        "enabled", id(Control::按钮接受),
        "press", id(Control::按钮拒绝),
        "exit", "30",
    });

    std::vector<std::string> lines = {"正在准备安装。。。"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    for (const char* advice : {"可能没有相应系统权限！", "请尝试 [以管理员身份运行] 安装：", "点击 [取消] 退出本次安装。"})
        lines.push_back(advice);
    std::string expected;
    for (const std::string& line : lines) expected += gbk(line) + (line == "请尝试 [以管理员身份运行] 安装：" ? kHelpPage : "") + "\r\n\r\n";

    EXPECT_EQ(r.all("found"), (std::vector<std::string>{id(Control::按钮接受) + " 1", id(Control::编辑框显示内容) + " 1"}))
        << r.raw;
    EXPECT_EQ(r.first("text"), id(Control::编辑框显示内容) + " " + wine::hex(expected)) << r.raw;
    EXPECT_EQ(r.first("enabled"), id(Control::按钮接受) + " 0") << r.raw;
    EXPECT_EQ(r.first("file-found"), "1") << "the browser started\n" << r.raw;
    EXPECT_EQ(r.first("exit"), "0") << r.raw;

    auto opened = recordsOf(browser, 60);
    ASSERT_EQ(opened.size(), 1u) << "the help page went to the browser once";
    EXPECT_NE(opened[0].first.find(kHelpPage), std::string::npos) << opened[0].first;

    // The run made no folder, and left no archive file in one that was
    // there.
    EXPECT_EQ(fs::exists(target), c.folderExists);
    if (c.folderExists) {
        EXPECT_EQ(treeOf(target), c.leftBehind);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, InstallFailsOnWindows,
    ::testing::Values(FailureCase{"MissingFolder", false, false, {"正在提取文件失败！"}, {}},
                      FailureCase{"CorruptArchive", true, true,
                                  {"正在提取文件。。。", "正在解压文件。。。", "正在解压文件失败！错误代码：0"},
                                  {"SampleApp/", "SampleApp/a.txt"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(InstallOnWindows, CancelDuringThePauseWritesNothing) {
    std::vector<ZipItem> items = {folderItem("SampleApp/"), fileItem("SampleApp/a.txt", "aaaa")};
    std::string setup = writeInstaller(sample(buildZip(items)), "setup-cancel.exe");
    fs::path target = dir_ / "target";
    fs::create_directories(target);

    wine::Report r = drive({
        "start", setup,
        "press", id(Control::按钮接受),
        "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), "30",
        "set", id(Control::编辑框路径), wine::hex(windows(target)),
        "press", id(Control::按钮接受),
        "wait-text", id(Control::编辑框显示内容), wine::hex(gbk("正在准备安装。。。")), "30",
        "press", id(Control::按钮拒绝),
        "exit", "30",
    });
    EXPECT_EQ(r.all("found"), (std::vector<std::string>{id(Control::按钮接受) + " 1", id(Control::编辑框显示内容) + " 1"}))
        << r.raw;
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_TRUE(fs::is_empty(target)) << "nothing written into the folder";
}

// An application of many small files, so that its extraction takes seconds
// under Wine: the program after installation first, then folders of files
// whose bytes differ from file to file.
struct LargeApplication {
    std::vector<ZipItem> items;
    std::size_t files = 0;
};

LargeApplication largeApplication(const std::string& program, const std::string& programBytes) {
    constexpr int kFolders = 30, kFilesPerFolder = 100;
    LargeApplication app;
    app.items.push_back(folderItem("SampleApp/"));
    app.items.push_back(fileItem(program, programBytes, 8));
    const std::string bytes = noise(kFolders * kFilesPerFolder * 64 + 2048);
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = "SampleApp/d" + std::to_string(f) + "/";
        app.items.push_back(folderItem(folder));
        for (int k = 0; k < kFilesPerFolder; ++k) {
            const std::size_t n = static_cast<std::size_t>(f * kFilesPerFolder + k);
            app.items.push_back(fileItem(folder + "f" + std::to_string(k) + ".bin", bytes.substr(n * 64, 2048)));
        }
    }
    for (const ZipItem& item : app.items)
        if (item.name.back() != '/') ++app.files;
    return app;
}

class LargeInstallOnWindows : public InstallOnWindows {
protected:
    // An installer of the large application into `target`, its program to
    // be started after installation, its shortcut on a desktop of the test.
    std::string writeLargeInstaller() {
        app_ = largeApplication("SampleApp/run.exe", bin("install_recorder.exe"));
        InstallerConfig config = sample(buildZip(app_.items));
        config.runAfterInstall = "SampleApp\\run.exe";
        config.desktopShortcut = "SampleApp\\run.exe|Sample";
        fs::create_directories(dir_ / "desktop");
        wine::Report d = drive({"regset", "hkcu", wine::hex(kUserShellFolders), wine::hex("Desktop"),
                                wine::hex(windows("desktop"))});
        EXPECT_EQ(d.first("regset"), "0") << d.raw;
        fs::create_directories(target());
        return writeInstaller(config, "setup-large.exe");
    }
    fs::path target() const { return dir_ / "target"; }
    std::vector<std::string> startInstalling(const std::string& setup, const std::string& seconds = "30") {
        return {"start", setup,
                "press", id(Control::按钮接受),
                "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), seconds,
                "set", id(Control::编辑框路径), wine::hex(windows(target())),
                "press", id(Control::按钮接受)};
    }
    // The files of the application now in the target folder, each checked
    // whole against the archive.
    std::size_t wholeFilesWritten() {
        std::size_t n = 0;
        for (const ZipItem& item : app_.items) {
            if (item.name.back() == '/' || !fs::exists(target() / item.name)) continue;
            EXPECT_TRUE(readFile(target() / item.name) == item.data) << item.name << " is not whole";
            ++n;
        }
        return n;
    }

    LargeApplication app_;
};

// On Windows a window that answers no message for 5 seconds is shown as not
// responding; here the window is asked again and again through the run and
// must answer within a second every time, while the progress bar moves
// and the log reads as it always has.
TEST_F(LargeInstallOnWindows, TheWindowAnswersThroughoutTheExtraction) {
    std::vector<std::string> steps = startInstalling(writeLargeInstaller());
    for (const std::string& step :
         {std::string("probe"), wine::hex(gbk("正在解压文件。。。")), wine::hex(gbk("正在解压完毕！")), std::string("300"),
          std::string("watch"), std::string("120"), std::string("exit"), std::string("30")})
        steps.push_back(step);
    wine::Report r = drive(steps);

    EXPECT_EQ(r.first("probe-done"), "1") << r.raw;
    EXPECT_EQ(r.first("unanswered"), "0") << r.raw;
    EXPECT_LT(std::stol(r.first("slowest-answer")), 1000) << r.raw;
    EXPECT_GE(std::stol(r.first("asks-during")), 5) << "asked at many moments of the extraction\n" << r.raw;
    EXPECT_GE(std::stol(r.first("progress-values")), 3) << "the bar moved while asked\n" << r.raw;
    EXPECT_EQ(r.first("browse-enabled-during"), "0") << r.raw;
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_EQ(r.first("progress-last"), "100") << r.raw;
    EXPECT_EQ(unhex(r.first("log")), logOf({"正在准备安装。。。", "正在提取文件。。。", "正在解压文件。。。", "正在解压完毕！",
                                            "正在创建桌面快捷方式图标！", "安装成功！正在打开软件主程序！"}))
        << r.raw;
    EXPECT_EQ(wholeFilesWritten(), app_.files);
    EXPECT_FALSE(fs::exists(target() / "SampleApp安装包文件.zip"));
}

// Another program (a standard user's, when the folder is theirs) finds the
// archive file held from its write to its deletion, asked again and again:
// it may not write or rename it at any moment (between the write and the
// extraction either), so nothing can be put in its place; and the run
// installs what the installer carries.
TEST_F(LargeInstallOnWindows, TheArchiveFileCannotBeChangedWhileTheRunHoldsIt) {
    std::vector<std::string> steps = startInstalling(writeLargeInstaller());
    const std::string archive = wine::hex(windows(target()) + "\\SampleApp" + gbk("安装包文件.zip"));
    for (const std::string& step : {std::string("wait-file"), archive, std::string("60"), std::string("tamper"), archive,
                                    std::string("watch"), std::string("120"), std::string("exit"), std::string("30")})
        steps.push_back(step);
    wine::Report r = drive(steps);

    EXPECT_EQ(r.first("file-found"), "1") << r.raw;
    EXPECT_GE(std::stol(r.first("tamper-tries")), 10) << r.raw;
    EXPECT_EQ(r.first("tamper-write"), "0") << r.raw;
    EXPECT_EQ(r.first("tamper-rename"), "0") << r.raw;
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_EQ(wholeFilesWritten(), app_.files);
    EXPECT_FALSE(fs::exists(target() / "SampleApp安装包文件.zip"));
}

// A cancel, or the window closed, while the files are extracted: the entry
// at hand is finished, no further one is written, the archive file goes,
// and the program ends with 0 without shortcut or start.
class CancelledInstallOnWindows : public LargeInstallOnWindows, public ::testing::WithParamInterface<const char*> {};

TEST_P(CancelledInstallOnWindows, StopsAtTheNextEntry) {
    std::vector<std::string> steps = startInstalling(writeLargeInstaller());
    for (const std::string& step : {std::string("wait-progress"), std::string("3"), std::string("120")}) steps.push_back(step);
    if (std::string(GetParam()) == "Cancel") {
        steps.push_back("press");
        steps.push_back(id(Control::按钮拒绝));
    } else {
        steps.push_back("close");
    }
    steps.push_back("exit");
    steps.push_back("60");
    wine::Report r = drive(steps);

    EXPECT_EQ(r.first("progress-reached").substr(0, 1), "1") << r.raw;
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    const std::size_t written = wholeFilesWritten();
    EXPECT_GT(written, 0u) << r.raw;
    EXPECT_LT(written, app_.files) << "the extraction went on after the cancel\n" << r.raw;
    EXPECT_FALSE(fs::exists(target() / "SampleApp安装包文件.zip")) << "the archive file is deleted";
    EXPECT_TRUE(fs::is_empty(dir_ / "desktop")) << "no shortcut";
    EXPECT_FALSE(fs::exists(target() / "SampleApp" / "run.exe.record")) << "the program was not started";
}

INSTANTIATE_TEST_SUITE_P(Stops, CancelledInstallOnWindows, ::testing::Values("Cancel", "Close"),
                         [](const auto& info) { return std::string(info.param); });

// The run ended in each of its phases, in each way a user ends it: the
// window answers within a second all along, before the end and while the
// program winds down; the program ends with 0; the archive file is gone and
// no file is left half written; nothing that comes after the phase (the
// shortcut, the start) has happened. Phases: the pause before the write,
// the write, the small files, inside the large file, the links, after the
// program's start. The archive holds the program, a few
// thousand small files and then one large stored file, so that the write,
// the small files and the large file each take their own moment. The large
// file is 256 MiB here (ONESETUP_BIG_ENTRY_MIB changes it; the 1.5 GB run
// is bench/window_answer_bench.sh). The x86 stub, whose window answers
// from inside the work on its one thread, takes a few of the rows: each of
// its starts costs a minute under the emulation.
struct EndingCase {
    const char* phase;
    const char* way;
    const char* arch = "x64";
};

class InstallEndedInEachPhase : public LargeInstallOnWindows, public ::testing::WithParamInterface<EndingCase> {
protected:
    static std::size_t bigEntryBytes() {
        const char* mib = std::getenv("ONESETUP_BIG_ENTRY_MIB");
        return static_cast<std::size_t>(mib && *mib ? std::atol(mib) : 256) << 20;
    }
    // The installer is made once per stub and size and kept beside the
    // tests' work: it takes seconds and a gigabyte of memory to make.
    std::string endingInstaller(const std::string& arch) {
        app_ = largeApplication("SampleApp/run.exe", bin("install_recorder.exe"));
        const std::size_t big = bigEntryBytes();
        const std::string stub = readFile(fs::path(ONESETUP_BIN_DIR) / ("onesetup-stub-" + arch + ".exe"));
        const fs::path setup = fs::path(ONESETUP_WINE_WORK) /
                               ("ending-" + arch + "-" + std::to_string(big >> 20) + "-" +
                                std::to_string(std::hash<std::string>{}(stub)) + ".exe");
        fs::create_directories(dir_ / "desktop");
        wine::Report d = drive({"regset", "hkcu", wine::hex(kUserShellFolders), wine::hex("Desktop"),
                                wine::hex(windows("desktop"))});
        EXPECT_EQ(d.first("regset"), "0") << d.raw;
        fs::create_directories(target());
        if (fs::exists(setup)) return windows(setup);
        std::vector<ZipItem> items = app_.items;
        items.push_back(fileItem("SampleApp/big.bin", noise(big)));
        InstallerConfig config = sample(buildZip(items));
        items.clear();
        config.runAfterInstall = "SampleApp\\run.exe";
        config.desktopShortcut = "SampleApp\\run.exe|Sample";
        EmbedResult r = embedPayload(ByteString::adopt(stub), writePayload(config), {});
        EXPECT_EQ(r.error, "");
        if (!r.error.empty()) return windows(setup);  // nothing kept that would pass for the installer
        const fs::path partial = setup.string() + ".part";
        std::ofstream(partial, std::ios::binary) << r.image.toString();
        fs::rename(partial, setup);
        return windows(setup);
    }
};

TEST_P(InstallEndedInEachPhase, AnswersThroughoutAndLeavesNothingHalfDone) {
    const EndingCase& c = GetParam();
    const bool x86 = std::string(c.arch) == "x86";
    if (x86 && !wine::canRun32Bit()) ONESETUP_CANNOT_RUN("32-bit Windows programs cannot run here");
    std::vector<std::string> steps = startInstalling(endingInstaller(c.arch), x86 ? "120" : "30");
    const fs::path archive = target() / "SampleApp安装包文件.zip";
    const fs::path big = target() / "SampleApp" / "big.bin";
    const fs::path started = target() / "SampleApp" / "run.exe.record";
    for (const std::string& step :
         {std::string("end-during"), std::string(c.phase), std::string(c.way),
          wine::hex(windows(target()) + "\\SampleApp" + gbk("安装包文件.zip")), wine::hex(windows(big)),
          wine::hex(windows(started)), std::string(x86 ? "400" : "300")})
        steps.push_back(step);
    wine::Report r = drive(steps);

    // For bench/window_answer_bench.sh, which runs the rows with a larger file.
    std::printf("slowest-answer %s at %s\nslowest-since-end %s\nphase-reached %s\n", r.first("slowest-answer").c_str(),
                r.first("slowest-at").c_str(), r.first("slowest-since-end").c_str(), r.first("phase-reached").c_str());
    const std::string phase = c.phase;
    EXPECT_EQ(r.first("phase-reached"), "1") << r.raw;
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    // Once the program has started, the window has been hidden, and hiding
    // a window holds Wine's X11 driver up to a second when the display has
    // no window manager (as the tests' has not) to confirm it withdrawn;
    // that row counts its answers from the end on, which is what it ends.
    if (phase == "finish") {
        EXPECT_LT(std::stol(r.first("slowest-since-end")), 1000) << r.raw;
    } else {
        EXPECT_EQ(r.first("unanswered"), "0") << r.raw;
        EXPECT_LT(std::stol(r.first("slowest-answer")), 1000) << r.raw;
    }
    EXPECT_FALSE(fs::exists(archive)) << "the archive file is deleted\n" << r.raw;
    wholeFilesWritten();  // every file there is whole
    if (fs::exists(big)) { EXPECT_EQ(fs::file_size(big), bigEntryBytes()) << "the large file is whole or gone"; }
    const bool finished = phase == "finish";
    // Ended while the link is made, the link is saved whole or not at all.
    if (phase != "links") {
        EXPECT_EQ(!fs::is_empty(dir_ / "desktop"), finished) << "a shortcut only once the run got there\n" << r.raw;
    }
    EXPECT_EQ(fs::exists(started), finished) << "started only once the run got there\n" << r.raw;
    const std::string log = unhex(r.first("log-at-end"));
    if (phase == "pause" || phase == "write") {
        EXPECT_EQ(log, logOf({"正在准备安装。。。"})) << "ended before the write was over\n" << r.raw;
        EXPECT_TRUE(fs::is_empty(target())) << r.raw;
    }
    if (phase == "entry") {
        EXPECT_FALSE(fs::exists(big)) << "the file at hand was given up\n" << r.raw;
        EXPECT_GT(wholeFilesWritten(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PhaseAndWay, InstallEndedInEachPhase,
    ::testing::Values(EndingCase{"pause", "cancel"}, EndingCase{"pause", "close"}, EndingCase{"pause", "esc"},
                      EndingCase{"write", "cancel"}, EndingCase{"write", "close"}, EndingCase{"write", "esc"},
                      EndingCase{"extract", "cancel"}, EndingCase{"extract", "close"}, EndingCase{"extract", "esc"},
                      EndingCase{"entry", "cancel"}, EndingCase{"entry", "close"}, EndingCase{"entry", "esc"},
                      EndingCase{"links", "cancel"}, EndingCase{"links", "close"}, EndingCase{"links", "esc"},
                      EndingCase{"finish", "cancel"}, EndingCase{"finish", "close"}, EndingCase{"finish", "esc"}),
    [](const auto& info) { return std::string(info.param.phase) + "_" + info.param.way; });

INSTANTIATE_TEST_SUITE_P(
    X86PhaseAndWay, InstallEndedInEachPhase,
    ::testing::Values(EndingCase{"write", "close", "x86"}, EndingCase{"extract", "cancel", "x86"},
                      EndingCase{"entry", "esc", "x86"}, EndingCase{"finish", "cancel", "x86"}),
    [](const auto& info) { return std::string(info.param.phase) + "_" + info.param.way; });

} // namespace
} // namespace onesetup::test

namespace onesetup::test {
namespace {

// The options record of an installer whose publisher allows unattended runs.
ByteString unattendedOptions() {
    InstallerOptions o;
    o.unattendedAllowed = true;
    return writeOptionsRecord(optionEntries(o));
}

std::string code(SilentExitCode c) { return std::to_string(exitCodeNumber(c)); }

// What the /LOG= file holds: a UTF-8 BOM and the window's log text in UTF-8.
std::string logFileOf(const std::string& gbkLog) { return "\xEF\xBB\xBF" + utf8(gbkLog); }

const char* const kSuccessLines[] = {"正在准备安装。。。", "正在提取文件。。。", "正在解压文件。。。", "正在解压完毕！",
                                     "正在创建桌面快捷方式图标！", "安装成功！正在打开软件主程序！"};

std::string successLog() {
    std::string log;
    for (const char* line : kSuccessLines) log += gbk(line) + "\r\n\r\n";
    return log;
}

std::string adviceLog() {
    return gbk("可能没有相应系统权限！") + "\r\n\r\n" + gbk("请尝试 [以管理员身份运行] 安装：") + kHelpPage + "\r\n\r\n" +
           gbk("点击 [取消] 退出本次安装。") + "\r\n\r\n";
}

class SilentInstallOnWindows : public InstallOnWindows {
protected:
    // An installer of SampleApp whose program records how it was started,
    // allowed to run unattended.
    std::string silentInstaller(const std::string& arch = "x64") {
        items_ = {folderItem("SampleApp/"), fileItem("SampleApp/Sample App.exe", bin("install_recorder.exe"), 8),
                  fileItem("SampleApp/" + gbk("说明.txt"), gbk("示例"), 8)};
        InstallerConfig config = sample(buildZip(items_));
        config.runAfterInstall = "SampleApp\\Sample App.exe --alpha";
        return writeInstaller(config, "setup-silent-" + arch + ".exe", unattendedOptions(), arch);
    }

    // The prefix's desktop is the Linux home folder: shortcuts go to a
    // desktop of this test instead.
    void ownDesktop() {
        fs::create_directories(dir_ / "desktop");
        wine::Report d = drive({"regset", "hkcu", wine::hex(kUserShellFolders), wine::hex("Desktop"),
                                wine::hex(windows("desktop"))});
        ASSERT_EQ(d.first("regset"), "0") << d.raw;
    }

    wine::Report silent(const std::string& setup, const std::string& arguments, std::vector<std::string> before = {},
                        int seconds = 120) {
        before.insert(before.end(), {"silent", setup, wine::hex(arguments), std::to_string(seconds)});
        return drive(before);
    }

    std::vector<ZipItem> items_;
};

// The folder holds blanks and GBK characters and does not exist yet; the
// log file's name holds them too. No window shows at any moment, the files
// and the shortcut are there, the archive file is not, and without /RUN the
// program does not start.
TEST_F(SilentInstallOnWindows, IntoAFolderWithBlanksAndGbkWithoutAnyWindow) {
    std::string setup = silentInstaller();
    ownDesktop();
    const std::string folder = windows(dir_) + "\\" + gbk("目标 文件夹") + "\\" + gbk("新 程序");
    const fs::path installed = dir_ / "目标 文件夹" / "新 程序";
    const std::string log = windows(dir_) + "\\" + gbk("安装 日志.txt");

    wine::Report r = silent(setup, "/S \"/LOG=" + log + "\" /D=" + folder);

    EXPECT_EQ(r.first("windows-seen"), "0") << r.raw;
    EXPECT_EQ(r.first("exit"), code(SilentExitCode::installed)) << r.raw;
    EXPECT_EQ(readFile(dir_ / "安装 日志.txt"), logFileOf(successLog()));
    std::set<std::string> expected;
    for (const ZipItem& item : items_) expected.insert(utf8(item.name));
    EXPECT_EQ(treeOf(installed), expected) << "the application, and no archive file";
    EXPECT_TRUE(readFile(installed / "SampleApp" / "Sample App.exe") == bin("install_recorder.exe"));
    EXPECT_TRUE(fs::exists(dir_ / "desktop" / "SampleApp.lnk"));
    // A started program would have written its record before the installer
    // ended (the start waits for it to become idle); give it time anyway.
    EXPECT_EQ(wine::awaitFile((installed / "SampleApp" / "Sample App.exe.record").string(), 3), "") << "no /RUN";
}

// Without /D= the folder is the one the window proposes, read here from the
// window of the same installer started without switches; /RUN starts the
// program as the finishing step of the window does.
TEST_F(SilentInstallOnWindows, DefaultFolderIsTheWindowsProposalAndRunStartsTheProgram) {
    std::string setup = silentInstaller();
    ownDesktop();
    wine::Report w = drive({"start", setup, "text", id(Control::编辑框路径), "kill"});
    ASSERT_EQ(w.first("window"), "1") << "no switches: the window, as always\n" << w.raw;
    const std::string proposed = unhex(w.first("text").substr(w.first("text").find(' ') + 1));
    ASSERT_FALSE(proposed.empty()) << w.raw;
    // C:\ in the prefix.
    std::string linuxFolder = wine::prefix() + "/drive_c/" + utf8(proposed.substr(3));
    for (char& c : linuxFolder)
        if (c == '\\') c = '/';
    const fs::path app = fs::path(linuxFolder) / "SampleApp";
    fs::remove_all(app);

    wine::Report r = silent(setup, "/RUN /S");
    EXPECT_EQ(r.first("windows-seen"), "0") << r.raw;
    EXPECT_EQ(r.first("exit"), code(SilentExitCode::installed)) << r.raw;
    auto runs = recordsOf(app / "Sample App.exe", 60);
    ASSERT_EQ(runs.size(), 1u) << r.raw;
    std::string installFolder = proposed.back() == '\\' ? proposed : proposed + "\\";
    EXPECT_EQ(runs[0].first, "\"" + installFolder + "SampleApp\\Sample App.exe\" --alpha");
    EXPECT_EQ(runs[0].second, windows(dir_)) << "the installer's folder, as in the window";
    fs::remove_all(app);
}

// Each failure: its exit code, its log, and never a window or a message box.
TEST_F(SilentInstallOnWindows, EachFailureExitsWithItsCodeAndLogsWithoutAWindow) {
    std::string setup = silentInstaller();
    ownDesktop();
    const std::string log = windows("setup.log");

    // A file where the folder should be: the folder cannot be made.
    std::ofstream(dir_ / "in the way") << "a file";
    wine::Report blocked = silent(setup, "/S /LOG=" + log + " /D=" + windows("in the way") + "\\app");
    EXPECT_EQ(blocked.first("windows-seen"), "0") << blocked.raw;
    EXPECT_EQ(blocked.first("exit"), code(SilentExitCode::folderNotWritable)) << blocked.raw;
    EXPECT_EQ(readFile(dir_ / "setup.log"), logFileOf(gbk("正在准备安装。。。") + "\r\n\r\n" + gbk("正在提取文件失败！") + "\r\n\r\n" + adviceLog()));

    // A file of the application held open by another program.
    fs::create_directories(dir_ / "held" / "SampleApp");
    std::ofstream(dir_ / "held" / "SampleApp" / utf8(gbk("说明.txt"))) << "old";
    wine::Report held = silent(setup, "/S /LOG=" + log + " /D=" + windows("held"),
                               {"hold", wine::hex(windows("held") + "\\SampleApp\\" + gbk("说明.txt"))});
    EXPECT_EQ(held.first("held"), "1") << held.raw;
    EXPECT_EQ(held.first("windows-seen"), "0") << held.raw;
    EXPECT_EQ(held.first("exit"), code(SilentExitCode::extractionFailed)) << held.raw;
    EXPECT_EQ(readFile(dir_ / "setup.log"),
              logFileOf(gbk("正在准备安装。。。") + "\r\n\r\n" + gbk("正在提取文件。。。") + "\r\n\r\n" + gbk("正在解压文件。。。") +
                        "\r\n\r\n" + gbk("正在解压文件失败！错误代码：0") + "\r\n\r\n" + adviceLog()));
    EXPECT_FALSE(fs::exists(dir_ / "held" / ("SampleApp" + utf8(gbk("安装包文件.zip"))))) << "the archive file is deleted";

    // The log file's folder does not exist: nothing is installed.
    wine::Report noLog = silent(setup, "/S \"/LOG=" + windows("no such folder") + "\\setup.log\" /D=" + windows("unlogged"));
    EXPECT_EQ(noLog.first("windows-seen"), "0") << noLog.raw;
    EXPECT_EQ(noLog.first("exit"), code(SilentExitCode::logNotWritable)) << noLog.raw;
    EXPECT_FALSE(fs::exists(dir_ / "unlogged"));

    // A damaged installer: the message of its box goes to the log.
    std::string bytes = readFile(dir_ / "setup-silent-x64.exe");
    const std::size_t at = bytes.find("Terms.");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 't';
    std::ofstream(dir_ / "damaged.exe", std::ios::binary) << bytes;
    wine::Report damaged = silent(windows("damaged.exe"), "/S /LOG=" + log + " /D=" + windows("damaged target"));
    EXPECT_EQ(damaged.first("windows-seen"), "0") << damaged.raw;
    EXPECT_EQ(damaged.first("exit"), code(SilentExitCode::damagedInstaller)) << damaged.raw;
    ConfigLoad refused = loadInstallerConfig(inspectPeFile(ByteString::adopt(bytes)).payload);
    ASSERT_NE(refused.verdict, PayloadVerdict::sound);
    EXPECT_EQ(readFile(dir_ / "setup.log"), logFileOf(refusalMessage(refused, "damaged.exe").str() + "\r\n\r\n"));
    EXPECT_FALSE(fs::exists(dir_ / "damaged target"));
}

// The log is often written as SYSTEM into a folder someone else names. A
// log file that is a hard link to another file is replaced by a new file,
// not truncated through the link: the other file keeps its bytes. (Wine 8
// shows a symbolic link of the Linux side as the file it points to, not as
// a reparse point, and deletes through it: the refusal of links is left to
// the host table and to a real Windows.)
TEST_F(SilentInstallOnWindows, ALogThatIsAHardLinkIsReplacedNotWrittenThrough) {
    std::string setup = silentInstaller();
    ownDesktop();
    const std::string precious = "another file's bytes";
    std::ofstream(dir_ / "precious.txt") << precious;
    fs::create_hard_link(dir_ / "precious.txt", dir_ / "hard.log");
    wine::Report r = silent(setup, "/S /LOG=" + windows("hard.log") + " /D=" + windows("hard target"));
    EXPECT_EQ(r.first("exit"), code(SilentExitCode::installed)) << r.raw;
    EXPECT_EQ(readFile(dir_ / "precious.txt"), precious);
    EXPECT_EQ(readFile(dir_ / "hard.log"), logFileOf(successLog()));
    EXPECT_EQ(fs::hard_link_count(dir_ / "precious.txt"), 1u);
}

// A refused command line ends at once with its code and writes nothing: no
// log, no folder.
TEST_F(SilentInstallOnWindows, BadCommandLineExitsWithItsCodeAndWritesNothing) {
    std::string setup = silentInstaller();
    for (const std::string& arguments : {std::string("/S /LOG=") + windows("bad.log") + " /D=relative\\folder",
                                         std::string("/LOG=") + windows("bad.log") + " /D=" + windows("bad target"),
                                         std::string("/S /X /LOG=") + windows("bad.log")}) {
        wine::Report r = silent(setup, arguments);
        EXPECT_EQ(r.first("windows-seen"), "0") << arguments << "\n" << r.raw;
        EXPECT_EQ(r.first("exit"), code(SilentExitCode::badCommandLine)) << arguments << "\n" << r.raw;
        EXPECT_FALSE(fs::exists(dir_ / "bad.log")) << arguments;
        EXPECT_FALSE(fs::exists(dir_ / "bad target")) << arguments;
    }
}

// Without the publisher's permission /S means nothing: the window opens and
// the command line is not read.
TEST_F(SilentInstallOnWindows, WithoutThePermissionSlashSOpensTheWindow) {
    std::string setup = writeInstaller(sample(buildZip({folderItem("SampleApp/")})), "setup-window.exe");
    wine::Report r = drive({"start-with", setup, wine::hex("/S /D=" + windows("never")), "text", id(Control::按钮接受), "kill"});
    EXPECT_EQ(r.first("window"), "1") << r.raw;
    EXPECT_EQ(r.first("text"), id(Control::按钮接受) + " " + wine::hex(gbk("接 受"))) << r.raw;
    EXPECT_FALSE(fs::exists(dir_ / "never"));
}

// With the uninstaller on as well, the entry names its quiet command, and
// uninstall.exe /S removes without any window or box, its own file
// included, returning the outcome to the process that started it: 7 while
// a file is held open (that file stays), 0 once nothing is.
TEST_F(SilentInstallOnWindows, SilentUninstallReturnsItsCodeToItsCaller) {
    items_ = {folderItem("SampleApp/"), fileItem("SampleApp/SampleApp.exe", "program"),
              folderItem("SampleApp/data/"), fileItem("SampleApp/data/held.txt", "held")};
    InstallerOptions options;
    options.unattendedAllowed = true;
    options.uninstall = true;
    std::string setup = writeInstaller(sample(buildZip(items_)), "setup-uninstall.exe", options);
    ownDesktop();
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SampleApp";
    drive({"regdel", "hklm64", wine::hex(key), "regdel", "hkcu", wine::hex(key)});
    // The driver takes the program's path as plain ASCII.
    const std::string target = windows(dir_) + "\\uninstall target";
    const fs::path app = dir_ / "uninstall target" / "SampleApp";
    const std::string uninstaller = target + "\\SampleApp\\uninstall.exe";
    const std::string caption = wine::hex(gbk("SampleApp 卸载"));

    struct Round { bool hold; std::string exit; std::set<std::string> left; } rounds[] = {
        {true, "7", {"SampleApp/", "SampleApp/data/", "SampleApp/data/held.txt"}},
        {false, "0", {}},
    };
    for (const Round& round : rounds) {
        wine::Report in = silent(setup, "/S /D=" + target);
        ASSERT_EQ(in.first("exit"), "0") << in.raw;
        wine::Report entry = drive({"regquery", "hklm64", wine::hex(key), wine::hex("QuietUninstallString"),
                                    "regquery", "hkcu", wine::hex(key), wine::hex("QuietUninstallString")});
        std::vector<std::string> shown = entry.all("regvalue");
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "sz " + wine::hex(utf8("\"" + uninstaller + "\" /S"))), 1)
            << entry.raw;

        std::vector<std::string> steps;
        if (round.hold) steps = {"hold", wine::hex(target + "\\SampleApp\\data\\held.txt")};
        steps.insert(steps.end(), {"silent", uninstaller, wine::hex("/S"), "120", "dialog", caption, "5"});
        wine::Report u = drive(steps);
        EXPECT_EQ(u.first("windows-seen"), "0") << u.raw;
        EXPECT_EQ(u.first("exit"), round.exit) << u.raw;
        EXPECT_EQ(u.first("dialog-found"), "0") << "no report box from the copy\n" << u.raw;
        // The copy deletes the first process's file once that has ended.
        for (int i = 0; i < 100 && fs::exists(app / "uninstall.exe"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(treeOf(dir_ / "uninstall target"), round.left) << round.exit;
        EXPECT_FALSE(fs::exists(dir_ / "desktop" / "SampleApp.lnk")) << round.exit;
        wine::Report gone = drive({"regquery", "hklm64", wine::hex(key), wine::hex("DisplayName"),
                                   "regquery", "hkcu", wine::hex(key), wine::hex("DisplayName")});
        EXPECT_EQ(gone.all("regvalue"), (std::vector<std::string>{"none", "none"})) << gone.raw;
    }
}

// Two runs for one application at once: while the window of one installer
// with the lifecycle options is open, a second installer of the same
// application (its next version) starts nothing of its own: silent, it ends
// with 1618 and no window; windowed, it says so in a message box and ends
// with 0; its uninstaller, silent, removes nothing. Once the first has ended,
// the second installs. Installers without the options know nothing of it.
TEST_F(SilentInstallOnWindows, ASecondRunWhileOneIsAtWorkStartsNothing) {
    InstallerOptions lifecycle;
    lifecycle.uninstall = true;
    const std::string first = writeInstaller(sample(buildZip({folderItem("SampleApp/")})), "setup-first.exe", lifecycle);
    InstallerOptions both = lifecycle;
    both.unattendedAllowed = true;
    const std::string second = writeInstaller(
        sample(buildZip({folderItem("SampleApp/"), fileItem("SampleApp/v2.txt", "2")})), "setup-second.exe", both);
    const fs::path installed = dir_ / "second" / "SampleApp";

    wine::Report s = drive({"start", first, "park", "silent", second, wine::hex("/S /D=" + windows("second")), "60",
                            "kill-parked"});
    EXPECT_EQ(s.first("window"), "1") << s.raw;
    EXPECT_EQ(s.first("windows-seen"), "0") << s.raw;
    EXPECT_EQ(s.first("exit"), code(SilentExitCode::installInProgress)) << s.raw;
    EXPECT_FALSE(fs::exists(dir_ / "second"));

    const std::string caption = wine::hex("SampleApp");
    wine::Report w = drive({"start", first, "park", "start", second, "dialog", caption, "30", "answer", "1", "exit", "30",
                            "kill-parked"});
    EXPECT_EQ(w.first("dialog-found"), "1") << w.raw;
    EXPECT_EQ(w.first("dialog-text"), wine::hex(gbk("SampleApp 的另一个安装或卸载正在进行。\r\n请等它结束后再试。"))) << w.raw;
    EXPECT_EQ(w.first("exit"), "0") << w.raw;

    wine::Report after = silent(second, "/S /D=" + windows("second"));
    ASSERT_EQ(after.first("exit"), code(SilentExitCode::installed)) << after.raw;
    ASSERT_TRUE(fs::exists(installed / "v2.txt"));

    wine::Report u = drive({"start", first, "park", "silent", windows(installed / "uninstall.exe"), wine::hex("/S"), "60",
                            "kill-parked"});
    EXPECT_EQ(u.first("windows-seen"), "0") << u.raw;
    EXPECT_EQ(u.first("exit"), std::to_string(exitCodeNumber(UninstallExitCode::uninstallInProgress))) << u.raw;
    EXPECT_TRUE(fs::exists(installed / "v2.txt")) << "nothing removed";

    const std::string plainFirst = writeInstaller(sample(buildZip({folderItem("SampleApp/")})), "setup-plain-1.exe");
    const std::string plainSecond = writeInstaller(sample(buildZip({folderItem("SampleApp/")})), "setup-plain-2.exe");
    wine::Report plain = drive({"start", plainFirst, "park", "start", plainSecond, "text", id(Control::按钮接受), "kill",
                                "kill-parked"});
    EXPECT_EQ(plain.all("window"), (std::vector<std::string>{"1", "1"})) << plain.raw;
    EXPECT_EQ(plain.first("text"), id(Control::按钮接受) + " " + wine::hex(gbk("接 受"))) << plain.raw;
}

// A manifest's quoted value, its first: ` Key: "text"` with \" and \\ escaped.
std::string manifestValue(const std::string& manifest, const std::string& key) {
    const std::size_t at = manifest.find(" " + key + ": \"");
    if (at == std::string::npos) return "";
    std::string value;
    for (std::size_t i = at + key.size() + 4; i < manifest.size() && manifest[i] != '"'; ++i)
        value += manifest[i] == '\\' ? manifest[++i] : manifest[i];
    return value;
}

std::string replacedToken(std::string text, const std::string& token, const std::string& by) {
    return text.replace(text.find(token), token.size(), by);
}

// Packed by the tool from settings that give a product version and no
// display_version, the manifest written by `onesetup winget`, and the
// installer run with the manifest's own switches (folder and log with
// blanks): the entry whose key is the manifest's ProductCode shows its
// DisplayVersion and DisplayName.
TEST_F(SilentInstallOnWindows, InstallsWithTheWingetManifestsSwitchesAndShowsItsEntry) {
    fs::create_directories(dir_ / "project" / "app");
    std::ofstream(dir_ / "project" / "app" / "SampleApp.exe") << "program";
    std::ofstream(dir_ / "project" / "setup.toml")
        << "name = \"SampleApp\"\nfolder = \"app\"\n[version]\nproduct_version = \"2.0.0.0\"\n"
           "[uninstall]\nenabled = true\ndisplay_name = \"示例 程序\"\npublisher = \"示例公司\"\n[unattended]\nallowed = true\n";
    const std::string tool = ONESETUP_TOOL;
    const std::string stub = std::string(ONESETUP_BIN_DIR) + "/onesetup-stub-x64.exe";
    ASSERT_EQ(std::system((tool + " pack " + (dir_ / "project" / "setup.toml").string() + " -o " +
                           (dir_ / "Setup.exe").string() + " --arch x64 --stub " + stub + " --quiet").c_str()), 0);
    ASSERT_EQ(std::system((tool + " winget " + (dir_ / "Setup.exe").string() +
                           " --id Example.SampleApp --url https://example.com/Setup.exe --license Proprietary"
                           " --short-description Sample --out " + (dir_ / "manifests").string()).c_str()), 0);
    // The real stub's manifests pass the published schemas too.
    const std::string src = ONESETUP_SOURCE_DIR;
    EXPECT_EQ(std::system(("python3 " + src + "/tests/host/tools/pack/validate-winget-manifests " + src +
                           "/tests/data/winget-schemas " + (dir_ / "manifests").string() + "/*.yaml >" +
                           (dir_ / "schema.txt").string() + " 2>&1").c_str()), 0)
        << readFile(dir_ / "schema.txt");
    const std::string manifest = readFile(dir_ / "manifests" / "Example.SampleApp.installer.yaml");
    const std::string productCode = manifestValue(manifest, "ProductCode");
    const std::string displayVersion = manifestValue(manifest, "DisplayVersion");
    ASSERT_EQ(productCode, "SampleApp") << manifest;
    ASSERT_EQ(displayVersion, "2.0.0.0") << manifest;
    drive({"regdel", "hklm64", wine::hex(kUninstallKey), "regdel", "hkcu", wine::hex(kUninstallKey)});

    fs::create_directories(dir_ / "winget logs");
    const std::string folder = windows(dir_) + "\\winget target";
    const std::string log = windows(dir_) + "\\winget logs\\install log.txt";
    const std::string arguments = manifestValue(manifest, "Silent") + " " +
                                  replacedToken(manifestValue(manifest, "Log"), "<LOGPATH>", log) + " " +
                                  replacedToken(manifestValue(manifest, "InstallLocation"), "<INSTALLPATH>", folder);
    wine::Report r = silent(windows(dir_ / "Setup.exe"), arguments);
    EXPECT_EQ(r.first("windows-seen"), "0") << arguments << "\n" << r.raw;
    ASSERT_EQ(r.first("exit"), code(SilentExitCode::installed)) << arguments << "\n" << r.raw;
    EXPECT_EQ(readFile(dir_ / "winget logs" / "install log.txt").substr(0, 3), "\xEF\xBB\xBF") << "the log, at the path given";
    EXPECT_EQ(readFile(dir_ / "winget target" / "SampleApp" / "SampleApp.exe"), "program");

    const std::string key = std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + productCode;
    wine::Report entry = drive({"regquery", "hklm64", wine::hex(key), wine::hex("DisplayVersion"), "regquery", "hklm64",
                                wine::hex(key), wine::hex("DisplayName"), "regquery", "hklm64", wine::hex(key),
                                wine::hex("Publisher")});
    EXPECT_EQ(entry.all("regvalue"),
              (std::vector<std::string>{"sz " + wine::hex(displayVersion), "sz " + wine::hex(manifestValue(manifest, "DisplayName")),
                                        "sz " + wine::hex(manifestValue(manifest, "Publisher"))}))
        << entry.raw;
    EXPECT_EQ(manifestValue(manifest, "DisplayName"), "示例 程序");
}

// An elevated run goes through no link a standard user might have put in
// the application folder. Under Wine a Linux symbolic link is what Windows
// calls a reparse point, and Wine follows it as Windows follows a junction:
// the installer writes nothing into an application folder that is a link
// (it fails as a write does), and the silent uninstaller deletes nothing
// behind a link that took the place of one of the application's folders.
TEST_F(SilentInstallOnWindows, AnElevatedRunGoesThroughNoLink) {
    items_ = {folderItem("SampleApp/"), fileItem("SampleApp/SampleApp.exe", "program"),
              folderItem("SampleApp/data/"), fileItem("SampleApp/data/keep.txt", "installed")};
    InstallerOptions options;
    options.unattendedAllowed = true;
    options.uninstall = true;
    std::string setup = writeInstaller(sample(buildZip(items_)), "setup-links.exe", options);
    ownDesktop();
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SampleApp";
    drive({"regdel", "hklm64", wine::hex(key), "regdel", "hkcu", wine::hex(key)});
    const fs::path app = dir_ / "target" / "SampleApp";
    wine::Report in = silent(setup, "/S /D=" + windows("target"));
    ASSERT_EQ(in.first("exit"), "0") << in.raw;
    wine::Report entry = drive({"regquery", "hklm64", wine::hex(key), wine::hex("DisplayName")});
    // Wine gives every process an elevated token; the checks are for those.
    ASSERT_NE(entry.first("regvalue"), "none") << "the installer did not run elevated\n" << entry.raw;

    // Where the data folder was, a link to a folder holding a file of the
    // same name: what a standard user would point at System32.
    fs::create_directories(dir_ / "elsewhere");
    std::ofstream(dir_ / "elsewhere" / "keep.txt") << "not the application's";
    fs::remove_all(app / "data");
    fs::create_directory_symlink(dir_ / "elsewhere", app / "data");
    wine::Report u = silent(windows(app) + "\\uninstall.exe", "/S");
    EXPECT_EQ(u.first("windows-seen"), "0") << u.raw;
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "keep.txt")) << "deleted through the link\n" << u.raw;
    for (int i = 0; i < 100 && fs::exists(app / "uninstall.exe"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(app / "SampleApp.exe")) << "what lies directly in the folder goes";

    // The application folder itself a link: nothing is written behind it.
    fs::create_directories(dir_ / "linked target");
    fs::create_directories(dir_ / "behind");
    fs::create_directory_symlink(dir_ / "behind", dir_ / "linked target" / "SampleApp");
    wine::Report linked = silent(setup, "/S /D=" + windows("linked target"));
    EXPECT_EQ(linked.first("exit"), code(SilentExitCode::folderNotWritable)) << linked.raw;
    EXPECT_TRUE(fs::is_empty(dir_ / "behind")) << linked.raw;
    EXPECT_FALSE(fs::exists(dir_ / "linked target" / ("SampleApp" + utf8(gbk("安装包文件.zip")))));
}

// The silent uninstaller's copy is the uninstaller's own file, alone in a
// new folder of random name in the temporary folder that only its owner,
// Administrators and SYSTEM may enter; nothing of it lies directly in the
// temporary folder, where another user could have made the name first.
TEST_F(SilentInstallOnWindows, TheUninstallersCopyRunsFromAPrivateFolder) {
    items_ = {folderItem("SampleApp/"), fileItem("SampleApp/SampleApp.exe", "program")};
    InstallerOptions options;
    options.unattendedAllowed = true;
    options.uninstall = true;
    std::string setup = writeInstaller(sample(buildZip(items_)), "setup-private-copy.exe", options);
    ownDesktop();
    const std::string target = windows(dir_) + "\\copy target";
    ASSERT_EQ(silent(setup, "/S /D=" + target).first("exit"), "0");
    const fs::path app = dir_ / "copy target" / "SampleApp";
    const std::string installed = readFile(app / "uninstall.exe");
    ASSERT_FALSE(installed.empty());

    const std::string temp = unhex(drive({"tempdir"}).first("tempdir"));
    ASSERT_EQ(temp.rfind("C:\\", 0), 0u) << temp;
    std::string linuxTemp = wine::prefix() + "/drive_c/" + temp.substr(3);
    std::replace(linuxTemp.begin(), linuxTemp.end(), '\\', '/');
    auto entries = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(linuxTemp))
            if (e.path().filename().string().rfind("onesetup-uninstall-", 0) == 0) names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> before = entries();
    wine::Report u = drive({"silent", windows(app) + "\\uninstall.exe", wine::hex("/S"), "120"});
    ASSERT_EQ(u.first("exit"), "0") << u.raw;
    for (int i = 0; i < 100 && fs::exists(app / "uninstall.exe"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir_ / "copy target" / "SampleApp"));

    std::vector<std::string> made;
    for (const std::string& n : entries())
        if (!before.count(n)) made.push_back(n);
    ASSERT_EQ(made.size(), 1u) << "one new entry in the temporary folder";
    const fs::path folder = fs::path(linuxTemp) / made[0];
    ASSERT_TRUE(fs::is_directory(folder)) << made[0] << ": a folder, not the copy itself";
    EXPECT_EQ(made[0].size(), std::string("onesetup-uninstall-").size() + 16) << made[0] << ": a random name";
    std::set<std::string> inside;
    for (const auto& e : fs::directory_iterator(folder)) inside.insert(e.path().filename().string());
    EXPECT_EQ(inside, std::set<std::string>{"uninstall.exe"});
    EXPECT_TRUE(readFile(folder / "uninstall.exe") == installed) << "the copy is the uninstaller's own file";

    // Open to SYSTEM, Administrators and at most the user itself. (Windows
    // also shows the list protected, "D:P"; Wine reads it from the Unix mode.)
    const std::string sddl = unhex(drive({"sddl", wine::hex(temp + made[0])}).first("sddl"));
    EXPECT_NE(sddl.find("D:"), std::string::npos) << sddl;
    std::size_t at = 0, aces = 0;
    while ((at = sddl.find("(A;", at)) != std::string::npos) {
        const std::size_t end = sddl.find(')', at);
        const std::string trustee = sddl.substr(sddl.rfind(';', end) + 1, end - sddl.rfind(';', end) - 1);
        EXPECT_TRUE(trustee == "SY" || trustee == "BA" || trustee.rfind("S-1-5-21-", 0) == 0) << sddl;
        ++aces;
        at = end;
    }
    EXPECT_GE(aces, 2u) << sddl;
}

// The x86 stub takes the same route: one start, since each 32-bit start
// under emulation takes about a minute.
TEST_F(SilentInstallOnWindows, X86SmokeInstallsSilently) {
    if (!wine::canRun32Bit()) ONESETUP_CANNOT_RUN("32-bit Windows programs cannot run here");
    std::string setup = silentInstaller("x86");
    ownDesktop();
    const fs::path installed = dir_ / "目标 x86";
    wine::Report r = silent(setup, "/S /LOG=" + windows("x86.log") + " /D=" + windows(dir_) + "\\" + gbk("目标 x86"), {}, 400);
    EXPECT_EQ(r.first("windows-seen"), "0") << r.raw;
    EXPECT_EQ(r.first("exit"), code(SilentExitCode::installed)) << r.raw;
    EXPECT_EQ(readFile(dir_ / "x86.log"), logFileOf(successLog()));
    EXPECT_EQ(readFile(installed / "SampleApp" / "说明.txt"), gbk("示例"));
}

} // namespace
} // namespace onesetup::test
