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
#include "payload/payload_format.h"
#include "payload/pe_section.h"
#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace onesetup::test {
namespace {

using wine::gbk;
using wine::readFile;

const std::string kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SampleApp";
const std::string kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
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

    std::string writeInstaller(const InstallerConfig& config, const std::string& name) {
        std::string stub = readFile(fs::path(ONESETUP_BIN_DIR) / "onesetup-stub-x64.exe");
        EmbedResult r = embedPayload(ByteString::adopt(stub), writePayload(config));
        EXPECT_EQ(r.error, "");
        std::ofstream(dir_ / name, std::ios::binary) << r.image.toString();
        return windows(dir_ / name);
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
    std::vector<std::string> startInstalling(const std::string& setup) {
        return {"start", setup,
                "press", id(Control::按钮接受),
                "wait-text", id(Control::按钮接受), wine::hex(gbk("安 装")), "30",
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

} // namespace
} // namespace onesetup::test
