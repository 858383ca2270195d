// The bundled example as a publisher ships it: `onesetup pack` of the
// examples/hello settings, installed under Wine through the window.
#include "wine_session.h"

#include "gbk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace onesetup;

namespace {

using wine::gbk;
using wine::readFile;

const char kAccept[] = "111";

TEST(ExampleInstaller, PacksAndInstallsUnderWine) {
    std::string why;
    if (!wine::available(&why)) GTEST_SKIP() << why;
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
    const fs::path installed = fs::path(wine::prefix()) / "drive_c" / "Program Files (x86)" / "HelloApp";
    fs::remove_all(installed);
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
        "sleep", "2000",
        "link", wine::hex(desktop + "\\" + gbk("你好程序") + ".lnk"),
    });
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_EQ(r.first("progress-last"), "100") << r.raw;
    EXPECT_EQ(readFile(installed / "hello.exe"), readFile(dir / "HelloApp" / "hello.exe"));
    EXPECT_EQ(readFile(installed / "readme.txt"), gbk("你好\r\n"));
    EXPECT_FALSE(fs::exists(installed.parent_path() / "HelloApp.zip")) << "the archive file is deleted";
    EXPECT_EQ(r.first("link-loaded"), "1") << r.raw;
    EXPECT_EQ(r.first("link-target"), wine::hex("C:\\Program Files (x86)\\HelloApp\\hello.exe")) << r.raw;
    EXPECT_EQ(r.first("link-description"), wine::hex(gbk("一个向你问好的示例程序"))) << r.raw;
    // hello.exe records how it was started: quoted, with its arguments.
    std::string record;
    for (int i = 0; i < 50 && record.empty(); ++i) {
        record = readFile(installed / "hello-run.txt");
        if (record.empty()) wine::run((bin / "windows-x64" / "install_driver.exe").string(), {"sleep", "200"});
    }
    EXPECT_NE(record.find("\"C:\\Program Files (x86)\\HelloApp\\hello.exe\" --first-run"), std::string::npos) << record;
}

} // namespace
