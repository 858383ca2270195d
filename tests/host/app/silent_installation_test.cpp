// The unattended route: whether the command line is read at all, the exit
// code of every end, the log that a silent run writes instead of showing,
// and a silent installation on real files below a scratch folder.
#include "app/silent_installation.h"

#include "archive_test_support.h"
#include "install/exit_code.h"
#include "install/install_fakes.h"
#include "test_support.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

using namespace onesetup;
using namespace onesetup::test;

namespace {

// Keeps the log in memory. A path is noted even when creation is refused, so created lists
// attempts, and a log that was never asked for differs from one that stayed empty.
class FakeLogFile : public LogFile {
public:
    bool creatable = true;
    std::vector<std::string> created;
    std::string text;  // what was appended, GBK

    bool create(const Text& path) override {
        created.push_back(path.str());
        return creatable;
    }
    bool append(const Text& t) override {
        text += t.str();
        return true;
    }
};

std::string lines(std::initializer_list<std::string> utf8Lines) {
    std::string log;
    // One logged message is its GBK bytes and two CRLF pairs, which leaves an empty line before
    // the next.
    for (const std::string& l : utf8Lines) log += gbk(l) + "\r\n\r\n";
    return log;
}

std::string adviceLines() {
    // The help address follows its label on the same line, so that label cannot go through
    // lines(), which would end it with a line break. The address is the errorHelpPage that Silent
    // configures and has to change with it.
    return lines({"可能没有相应系统权限！"}) + gbk("请尝试 [以管理员身份运行] 安装：") + "https://help.example/\r\n\r\n" +
           lines({"点击 [取消] 退出本次安装。"});
}

int32_t code(SilentExitCode c) { return exitCodeNumber(c); }

// One silent run with faked surroundings, but with real files below scratch. journal has to stay
// declared ahead of platform, system and registry: members are initialised in the order of
// declaration, and those three are built from it.
struct Silent {
    Journal journal;
    InstallerState state;
    FakePlatform platform{journal};
    RecordingFileSystem files;
    FakeSystem system{journal};
    FakeRegistry registry{journal};
    FakeLogFile log;
    Scratch scratch;
    ByteString payload;

    explicit Silent(std::vector<ZipItem> items = {folderItem("App/"), fileItem("App/app.exe", "MZ program", 8),
                                                  fileItem("App/" + gbk("说明.txt"), gbk("你好"))}) {
        state.options.unattendedAllowed = true;
        state.ownProcessId = 7;
        InstallerConfig c;
        c.archive = ByteString::adopt(buildZip(items));
        c.softwareName = "App";
        c.runAfterInstall = "App\\app.exe --first";
        c.errorHelpPage = "https://help.example/";
        payload = writePayload(c);
    }
    // The payload goes in as a callable that reads the member when asked, so a test may still
    // replace payload before the run. It captures this, so the parts are of use only while their
    // Silent lives.
    SilentParts parts() { return {state, platform, files, system, registry, log, [this] { return payload; }}; }
    CommandLineSwitches into(const std::string& relative) {
        CommandLineSwitches s;
        s.silent = true;
        s.folder = scratch.path(relative);
        s.logFile = "C:\\logs\\setup.log";
        return s;
    }
    // Picks the journal entries that begin with prefix, in their order; rfind from position 0 can
    // match only at the very start of an entry.
    Journal entries(const std::string& prefix) const {
        Journal out;
        for (const std::string& e : journal)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
};

// Without the publisher's permission nothing of the command line counts,
// not even a refused one; with it, only a refused line or /S leaves the
// window out.
TEST(UnattendedRoute, TheCommandLineCountsOnlyWithThePublishersPermission) {
    // A lone /D without /S and a relative /LOG path are refused lines just like an unknown switch,
    // whereas a bare program path with permission is an ordinary start with the window.
    struct Case { bool allowed; std::string line; bool window; std::vector<int32_t> exits; } cases[] = {
        {false, "setup.exe /S /D=C:\\Apps", true, {}},
        {false, "setup.exe /X", true, {}},
        {true, "\"C:\\dl\\setup.exe\"", true, {}},
        {true, "\"C:\\dl\\setup.exe\" /X", false, {code(SilentExitCode::badCommandLine)}},
        {true, "setup.exe /D=C:\\Apps", false, {code(SilentExitCode::badCommandLine)}},
        {true, "setup.exe /S /LOG=relative.log", false, {code(SilentExitCode::badCommandLine)}},
    };
    for (const Case& c : cases) {
        Silent s;
        s.payload = ByteString();  // a gate that let the line through would install nothing
        s.state.options.unattendedAllowed = c.allowed;
        EXPECT_EQ(startsWithWindow(s.parts(), Text(c.line)), c.window) << c.line;
        EXPECT_EQ(s.platform.exits, c.exits) << c.line;
        // A refused line writes nothing, not even the log it names.
        EXPECT_TRUE(s.log.created.empty()) << c.line;
        EXPECT_TRUE(s.files.created.empty()) << c.line;
        // One entry for a refused line and none when the window opens: an extra pause, shortcut or
        // program start would raise the count.
        EXPECT_TRUE(s.journal.size() == c.exits.size()) << c.line;
    }
}

TEST(UnattendedRoute, SlashSRunsTheSilentInstallation) {
    Silent s;
    s.payload = ByteString();  // refused before anything is installed
    // The switch counts in lower case too. The empty payload ends the run with damagedInstaller,
    // yet the log named on the line has been created by then, so the refusal has somewhere to go.
    EXPECT_FALSE(startsWithWindow(s.parts(), Text("setup.exe /s /LOG=C:\\logs\\a.log")));
    EXPECT_EQ(s.log.created, std::vector<std::string>{"C:\\logs\\a.log"});
    EXPECT_EQ(s.platform.exits, std::vector<int32_t>{code(SilentExitCode::damagedInstaller)});
}

TEST(SilentInstallation, InstallsIntoAFolderItMakesWithTheWindowsLinesAndNoPause) {
    Silent s;
    // Neither level of this path exists yet, and it holds spaces and GBK characters, so the run
    // has to make both without splitting or recoding a name.
    CommandLineSwitches sw = s.into(gbk("Program Files/我的 App"));
    runSilentInstallation(s.parts(), sw);

    EXPECT_EQ(s.platform.exits, std::vector<int32_t>{code(SilentExitCode::installed)});
    EXPECT_EQ(s.log.created, std::vector<std::string>{"C:\\logs\\setup.log"});
    EXPECT_EQ(s.log.text, lines({"正在准备安装。。。", "正在提取文件。。。", "正在解压文件。。。", "正在解压完毕！",
                                 "正在创建桌面快捷方式图标！", "安装成功！正在打开软件主程序！"}));
    const std::string installed = s.scratch.linux(gbk("Program Files/我的 App/App/"));
    EXPECT_EQ(readLinuxFile(installed + "app.exe"), "MZ program");
    EXPECT_EQ(readLinuxFile(installed + gbk("说明.txt")), gbk("你好"));
    EXPECT_EQ(listTree(s.scratch.linux(gbk("Program Files/我的 App"))),
              (std::vector<std::string>{"App", "App/app.exe", "App/" + gbk("说明.txt")}))
        << "the archive file is gone";
    EXPECT_EQ(s.entries("pause"), Journal{});
    EXPECT_EQ(s.entries("run"), Journal{}) << "no /RUN, no program";
    EXPECT_EQ(s.entries("shortcut").size(), 1u);
    EXPECT_TRUE(s.platform.boxes.empty());
    EXPECT_TRUE(s.platform.openedAddresses.empty());
}

TEST(SilentInstallation, RunStartsTheProgramAsTheWindowWould) {
    Silent s;
    CommandLineSwitches sw = s.into("Apps");
    sw.run = true;
    sw.logFile = Text();  // without a log file the lines go nowhere
    runSilentInstallation(s.parts(), sw);
    EXPECT_EQ(s.platform.exits, std::vector<int32_t>{code(SilentExitCode::installed)});
    // runAfterInstall is App\app.exe --first: the program is completed with the installation
    // folder and quoted, while its argument stays outside the quotes.
    EXPECT_EQ(s.entries("run"), Journal{"run \"" + s.scratch.path("Apps").str() + "\\App\\app.exe\" --first"});
    EXPECT_TRUE(s.log.created.empty());
}

// Every failure ends with its own code and no message box; the log holds
// what the window would have shown, and no help page opens.
TEST(SilentInstallation, EachFailureEndsWithItsCodeAndItsLines) {
    struct Case {
        const char* what;
        int32_t code;
        std::string log;
    };
    // A folder that cannot be made ends the log before the extraction lines; a bad entry ends it
    // after them, with the extraction's result 0 as the error code. Both close with the advice.
    // Without a log file nothing is appended, and the exit code alone tells the reason.
    const Case cases[] = {
        {"damaged payload", code(SilentExitCode::damagedInstaller), ""},  // the refusal, below
        {"folder not creatable", code(SilentExitCode::folderNotWritable),
         lines({"正在准备安装。。。", "正在提取文件失败！"}) + adviceLines()},
        {"extraction failed", code(SilentExitCode::extractionFailed),
         lines({"正在准备安装。。。", "正在提取文件。。。", "正在解压文件。。。", "正在解压文件失败！错误代码：0"}) + adviceLines()},
        {"log not creatable", code(SilentExitCode::logNotWritable), ""},
    };
    for (const Case& c : cases) {
        std::vector<ZipItem> items = {folderItem("App/"), fileItem("App/a.txt", "aaaa")};
        // The recorded CRC-32 no longer fits the data. This has to happen before Silent is built,
        // since its constructor packs the items into the payload.
        if (std::string(c.what) == "extraction failed") items[1].crc = 0x12345678;
        Silent s(items);
        CommandLineSwitches sw = s.into("target");
        if (std::string(c.what) == "damaged payload") {
            std::string bytes = s.payload.toString();
            // A single flipped bit keeps the length, so only a check of the contents can notice
            // it.
            bytes[bytes.size() / 2] ^= 0x01;
            s.payload = ByteString::adopt(bytes);
        }
        if (std::string(c.what) == "folder not creatable") {
            // A plain file stands where the parent folder would be, so no folder can be made below
            // it.
            s.scratch.put("file", "a file, not a folder");
            sw.folder = s.scratch.path("file/target");
        }
        if (std::string(c.what) == "log not creatable") s.log.creatable = false;

        runSilentInstallation(s.parts(), sw);
        EXPECT_EQ(s.platform.exits, std::vector<int32_t>{c.code}) << c.what;
        std::string log = c.log;
        if (std::string(c.what) == "damaged payload") {
            ConfigLoad refused = loadInstallerConfig(s.payload);
            // The expected text is built from this same verdict, so the test first makes sure that
            // the changed bytes are refused at all.
            ASSERT_NE(refused.verdict, PayloadVerdict::sound);
            log = refusalMessage(refused, "setup.exe").str() + "\r\n\r\n";
        }
        EXPECT_EQ(s.log.text, log) << c.what;
        EXPECT_TRUE(s.platform.boxes.empty()) << c.what;
        EXPECT_TRUE(s.platform.openedAddresses.empty()) << c.what;
        EXPECT_EQ(s.entries("pause"), Journal{}) << c.what;
    }
}

} // namespace
