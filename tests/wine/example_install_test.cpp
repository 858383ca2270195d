// The bundled example as a publisher ships it: `onesetup pack` of the
// examples/hello settings, installed under Wine through the window.
#include "wine_session.h"

#include "gbk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace onesetup;

namespace {

using wine::gbk;
using wine::readFile;

const char kAccept[] = "111";

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

TEST(ExampleInstaller, PacksAndInstallsUnderWine) {
    ONESETUP_REQUIRE_WINE();
    const fs::path bin = ONESETUP_BIN_DIR, source = ONESETUP_SOURCE_DIR;
    const fs::path dir = fs::path(ONESETUP_WINE_WORK) / "example";
    fs::remove_all(dir);
    fs::create_directories(dir / "HelloApp");
    fs::create_directories(dir / "desktop");
    fs::copy_file(bin / "windows-x86" / "hello.exe", dir / "HelloApp" / "hello.exe");
    std::ofstream(dir / "HelloApp" / "readme.txt", std::ios::binary) << gbk("你好\r\n");
    for (const char* f : {"onesetup.toml", "agreement.txt", "hello.ico", "cover.bmp"})
        fs::copy_file(source / "examples" / "hello" / f, dir / f);
    std::string pack = (bin / "onesetup").string() + " pack " + (dir / "onesetup.toml").string() + " -o " +
                       (dir / "HelloApp-setup.exe").string() + " --arch x64 --quiet";
    ASSERT_EQ(std::system(pack.c_str()), 0) << pack;

    // The installer proposes the program-files folder; clear what an
    // earlier run of this test may have left there.
    const fs::path programFiles = fs::path(wine::prefix()) / "drive_c" / "Program Files (x86)";
    const fs::path installed = programFiles / "HelloApp";
    fs::remove_all(installed);
    std::set<std::string> before = namesIn(programFiles);
    const std::string desktop = wine::windowsPath((dir / "desktop").string());
    wine::Report r = wine::run((bin / "windows-x64" / "install_driver.exe").string(), {
        "regset", "hkcu", wine::hex("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"),
        wine::hex("Desktop"), wine::hex(desktop),
        "start", wine::windowsPath((dir / "HelloApp-setup.exe").string()),
        "press", kAccept,
        "wait-text", kAccept, wine::hex(gbk("安 装")), "30",
        "press", kAccept,
        "watch", "180",
        "exit", "60",
        "link", wine::hex(desktop + "\\" + gbk("你好程序") + ".lnk"),
    });
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_EQ(r.first("progress-last"), "100") << r.raw;
    EXPECT_EQ(readFile(installed / "hello.exe"), readFile(dir / "HelloApp" / "hello.exe"));
    EXPECT_EQ(readFile(installed / "readme.txt"), gbk("你好\r\n"));
    // The program folder gained the application's folder and nothing else:
    // the archive file written beside it is gone.
    std::set<std::string> after = before;
    after.insert("HelloApp");
    EXPECT_EQ(namesIn(programFiles), after);
    EXPECT_EQ(r.first("link-loaded"), "1") << r.raw;
    EXPECT_EQ(r.first("link-target"), wine::hex("C:\\Program Files (x86)\\HelloApp\\hello.exe")) << r.raw;
    EXPECT_EQ(r.first("link-description"), wine::hex(gbk("一个向你问好的示例程序"))) << r.raw;

    // hello.exe records how it was started: quoted, with its arguments. It
    // is a 32-bit program, and each 32-bit start under emulation takes
    // about a minute.
    if (!wine::canRun32Bit()) ONESETUP_CANNOT_RUN("32-bit Windows programs cannot run here");
    std::string record = wine::awaitFile((installed / "hello-run.txt").string(), 300);
    EXPECT_NE(record.find("\"C:\\Program Files (x86)\\HelloApp\\hello.exe\" --first-run"), std::string::npos) << record;
    EXPECT_EQ(namesIn(installed), (std::set<std::string>{"hello-run.txt", "hello.exe", "readme.txt"}));
}

} // namespace
