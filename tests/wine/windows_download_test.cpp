// The Windows download as a publisher on Windows gets it: its installer
// (made by the Linux tool) installs, and the onesetup.exe it installed
// packs the example to the Linux tool's bytes with the stubs beside it.
#include "wine_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace onesetup;

namespace {

using wine::gbk;
using wine::readFile;

// The driver gets this value for both presses and for the wait between them, so one control
// carries the installer from its first page to the install.
const char kAccept[] = "111";
// Handed to the download's build and to both packs as SOURCE_DATE_EPOCH, so the clock cannot make
// the compared bytes differ.
const char kEpoch[] = "1700000000";

// Single quotes keep the shell from expanding anything. A quote inside the text closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The command's exit code; its output goes to `log`.
int shell(const std::string& command, const fs::path& log) {
    // The redirection is appended as text, so in a list joined by semicolons it covers the last
    // command alone. Each call overwrites `log`, whose folder must already exist.
    const int status = std::system((command + " >" + quote(log.string()) + " 2>&1").c_str());
    // -1 stands for a command that did not exit by itself or could not be started, so it never
    // passes for a success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The download's file names carry the version `--version` prints.
std::string toolVersion(const fs::path& work) {
    const fs::path out = work / "version";
    shell(quote(std::string(ONESETUP_BIN_DIR) + "/onesetup") + " --version", out);
    std::string line = readFile(out);
    // Takes the second word: in "onesetup 1.4 x" `from` is 9 and `to` is 12, which gives "1.4".
    const std::size_t from = line.find(' ') + 1, to = line.find(' ', from);
    return line.substr(from, to - from);
}

TEST(WindowsDownload, InstallsAToolThatPacksTheLinuxToolsBytes) {
    ONESETUP_REQUIRE_WINE();
    const fs::path bin = ONESETUP_BIN_DIR, source = ONESETUP_SOURCE_DIR;
    const fs::path dir = fs::path(ONESETUP_WINE_WORK) / "windows-download";
    fs::remove_all(dir);
    // Also creates `dir` itself, which toolVersion needs below for its output file.
    fs::create_directories(dir / "desktop");
    const std::string name = "onesetup-" + toolVersion(dir) + "-windows";
    ASSERT_EQ(shell("SOURCE_DATE_EPOCH=" + std::string(kEpoch) + " " + quote((source / "packaging/windows/make-download").string()) +
                        " " + quote(bin.string()) + " " + quote((dir / "download").string()),
                    dir / "make.log"),
              0)
        << readFile(dir / "make.log");

    const fs::path installed = fs::path(wine::prefix()) / "drive_c" / "Program Files (x86)" / "onesetup";
    // The prefix may still hold an earlier install, whose files would satisfy the checks below
    // even if this run installed nothing.
    fs::remove_all(installed);
    const std::string desktop = wine::windowsPath((dir / "desktop").string());
    // Both Programs folders point into the test's folder, so whichever the
    // installer picks is seen.
    for (const char* folder : {"user-programs", "common-programs"}) fs::create_directories(dir / folder);
    const std::string driver = (bin / "windows-x64" / "install_driver.exe").string();
    const std::string shellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\onesetup";
    // Cleared in both hives because the check below counts matches over both: a leftover entry
    // could stand in for a missing one or raise the count to 2.
    wine::run(driver, {"regdel", "hklm64", wine::hex(key), "regdel", "hkcu", wine::hex(key)});
    // The folders are redirected before the installer starts. Between the two presses the driver
    // waits for the control to read "安 装", so that the second press does not land on the first
    // page. Texts travel as hex, which keeps their spaces and GBK bytes intact on the command
    // line.
    wine::Report r = wine::run(driver, {
        "regset", "hkcu", wine::hex(shellFolders), wine::hex("Desktop"), wine::hex(desktop),
        "regset", "hkcu", wine::hex(shellFolders), wine::hex("Programs"),
        wine::hex(wine::windowsPath((dir / "user-programs").string())),
        "regset", "hklm64", wine::hex(shellFolders), wine::hex("Common Programs"),
        wine::hex(wine::windowsPath((dir / "common-programs").string())),
        "start", wine::windowsPath((dir / "download" / (name + "-setup.exe")).string()),
        "press", kAccept,
        "wait-text", kAccept, wine::hex(gbk("安 装")), "30",
        "press", kAccept,
        "watch", "180",
        "exit", "60",
    });
    // A key missing from the report reads as an empty string, so a step that was never reached
    // fails here too.
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_EQ(r.first("progress-last"), "100") << r.raw;
    // Registered for Settings -> Apps, with its uninstaller, and in the Start menu.
    const std::string uninstaller = "C:\\Program Files (x86)\\onesetup\\uninstall.exe";
    // Asks the registry anew on each call and gives one value per hive, HKLM first: "sz " and the
    // text in hex, or "none".
    auto entry = [&] {
        return wine::run(driver, {"regquery", "hklm64", wine::hex(key), wine::hex("QuietUninstallString"),
                                  "regquery", "hkcu", wine::hex(key), wine::hex("QuietUninstallString")})
            .all("regvalue");
    };
    const std::vector<std::string> registered = entry();
    // Exactly one hive may hold the command. The path is quoted because it contains spaces.
    EXPECT_EQ(std::count(registered.begin(), registered.end(), "sz " + wine::hex("\"" + uninstaller + "\" /S")), 1);
    EXPECT_TRUE(fs::exists(installed / "uninstall.exe"));
    const std::string link = "onesetup 说明.lnk";  // Wine keeps Linux names in UTF-8
    EXPECT_TRUE(fs::exists(dir / "common-programs" / link) || fs::exists(dir / "user-programs" / link));
    for (const char* arch : {"x64", "x86"}) {
        SCOPED_TRACE(arch);
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole binaries into the
        // test log.
        EXPECT_TRUE(readFile(installed / arch / "onesetup.exe") == readFile(bin / ("windows-" + std::string(arch)) / "onesetup.exe"));
        for (const char* stub : {"onesetup-stub-x64.exe", "onesetup-stub-x86.exe"})
            EXPECT_TRUE(readFile(installed / arch / stub) == readFile(bin / stub)) << stub;
    }

    // examples/hello, packed by the Linux tool and by the installed one.
    const fs::path example = dir / "example";
    fs::create_directories(example / "HelloApp");
    fs::copy_file(bin / "windows-x86" / "hello.exe", example / "HelloApp" / "hello.exe");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // either tool packs it. Binary mode leaves the bytes as given.
    std::ofstream(example / "HelloApp" / "readme.txt", std::ios::binary) << gbk("你好\r\n");
    for (const char* f : {"onesetup.toml", "agreement.txt", "hello.ico", "cover.bmp"})
        fs::copy_file(source / "examples" / "hello" / f, example / f);
    const std::string settings = (example / "onesetup.toml").string();
    ASSERT_EQ(shell("SOURCE_DATE_EPOCH=" + std::string(kEpoch) + " " + quote((bin / "onesetup").string()) + " pack " +
                        quote(settings) + " -o " + quote((dir / "linux.exe").string()) + " --arch x64 --quiet",
                    dir / "linux.log"),
              0)
        << readFile(dir / "linux.log");
    // `set -a` exports every variable the env file assigns, so that wine64 sees them. The program
    // is given by its Linux path, its arguments by Windows paths. If the 900 seconds run out,
    // `timeout` returns a non-zero code and the assertion below fails.
    const std::string windowsPack =
        "set -a; . " + quote(std::string(std::getenv("ONESETUP_WINE_ENV")) + "/env") + "; set +a; SOURCE_DATE_EPOCH=" +
        kEpoch + " timeout 900 /usr/lib/wine/wine64 " + quote((installed / "x64" / "onesetup.exe").string()) + " pack " +
        quote(wine::windowsPath(settings)) + " -o " + quote(wine::windowsPath((dir / "windows.exe").string())) +
        " --arch x64 --quiet";
    ASSERT_EQ(shell(windowsPack, dir / "windows.log"), 0) << readFile(dir / "windows.log");
    const std::string linuxBytes = readFile(dir / "linux.exe");
    // readFile gives an empty text for a file it cannot read, so without this two missing
    // installers would compare equal.
    ASSERT_GT(linuxBytes.size(), 10000u);
    EXPECT_TRUE(linuxBytes == readFile(dir / "windows.exe")) << "the installed tool packs other bytes";

    // Removed as Settings -> Apps removes it: its quiet command, then
    // installed again unattended into a folder of its own, and removed.
    auto uninstall = [&](const std::string& program, const fs::path& folder) {
        wine::Report u = wine::run(driver, {"silent", program, wine::hex("/S"), "120"});
        EXPECT_EQ(u.first("exit"), "0") << u.raw;
        // The files may outlast the process that was waited for, so this polls up to 100 times 100
        // ms, 10 seconds, before the folder is checked.
        for (int i = 0; i < 100 && fs::exists(folder / "uninstall.exe"); ++i) ::usleep(100 * 1000);
        EXPECT_FALSE(fs::exists(folder)) << folder;
        EXPECT_EQ(entry(), (std::vector<std::string>{"none", "none"}));
        EXPECT_FALSE(fs::exists(dir / "common-programs" / link) || fs::exists(dir / "user-programs" / link));
    };
    uninstall(uninstaller, installed);
    const fs::path unattended = dir / "unattended";
    const std::string unattendedWin = wine::windowsPath(unattended.string());
    // /D names the parent folder: the installer adds its own "onesetup" below it, where the next
    // checks look.
    wine::Report in = wine::run(driver, {"silent", wine::windowsPath((dir / "download" / (name + "-setup.exe")).string()),
                                         wine::hex("/S /D=" + unattendedWin), "180"});
    // Stops here on failure, as the uninstall below needs this second install.
    ASSERT_EQ(in.first("exit"), "0") << in.raw;
    EXPECT_TRUE(readFile(unattended / "onesetup" / "x64" / "onesetup.exe") == readFile(bin / "windows-x64" / "onesetup.exe"));
    uninstall(unattendedWin + "\\onesetup\\uninstall.exe", unattended / "onesetup");
}

} // namespace
