// A solid installer installed end to end under Wine through its window:
// every file as packed, the progress at 100, and nothing left beside the
// application's folder. The x64 stub, and the x86 stub once.
#include "wine_session.h"

#include "gbk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace onesetup;

namespace {

using wine::gbk;
using wine::readFile;

const char kAccept[] = "111";

// A folder that cannot be opened yields an empty set instead of an exception, because errors go to
// ec and end the loop.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// The same seed gives the same bytes on every run. The multiplication wraps modulo 2^32 by design,
// and the top byte is taken because the low bits of such a generator repeat quickly. Seed 3 starts
// with bytes 0 and 197.
std::string noise(std::size_t n, uint32_t seed) {
    std::string s;
    for (uint32_t x = seed; s.size() < n; x = x * 1103515245u + 12345u) s += static_cast<char>(x >> 24);
    return s;
}

// Relative path (UTF-8 on both sides: Wine turns the installer's GBK names
// back into UTF-8 on Linux) to content.
std::map<std::string, std::string> application() {
    std::map<std::string, std::string> files = {
        {"readme.txt", gbk("固实安装包\r\n")},
        {"sub/数据.bin", noise(600000, 3)},
        {"sub/deep/empty.txt", ""},
    };
    // Sizes grow by 97 bytes from 0 to 3783, so f0.txt is another empty file. The letters wrap
    // after z: f26.txt holds 2522 times 'a'.
    for (int i = 0; i < 40; ++i)
        files["many/f" + std::to_string(i) + ".txt"] = std::string(static_cast<std::size_t>(i * 97), char('a' + i % 26));
    return files;
}

// This returns void because ASSERT_EQ leaves the function with a plain return.
void installSolid(const std::string& arch) {
    const fs::path bin = ONESETUP_BIN_DIR;
    const fs::path dir = fs::path(ONESETUP_WINE_WORK) / ("solid-" + arch);
    fs::remove_all(dir);
    const auto files = application();
    for (const auto& [name, bytes] : files) {
        const fs::path p = dir / "SolidApp" / name;
        fs::create_directories(p.parent_path());
        // Opening the stream creates the file even when bytes is empty, so the empty files are
        // packed too.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::ofstream(dir / "onesetup.toml") << "name = \"SolidApp\"\nfolder = \"SolidApp\"\n[archive]\nsolid = true\n";
    const std::string pack = (bin / "onesetup").string() + " pack " + (dir / "onesetup.toml").string() + " -o " +
                             (dir / "setup.exe").string() + " --arch " + arch + " --quiet";
    ASSERT_EQ(std::system(pack.c_str()), 0) << pack;

    const fs::path programFiles = fs::path(wine::prefix()) / "drive_c" / "Program Files (x86)";
    const fs::path installed = programFiles / "SolidApp";
    fs::remove_all(installed);
    // The listing is taken after the old SolidApp folder is removed and before the installer
    // starts, so the only difference allowed later is that one name.
    std::set<std::string> before = namesIn(programFiles);
    wine::Report r = wine::run((bin / "windows-x64" / "install_driver.exe").string(), {
        "start", wine::windowsPath((dir / "setup.exe").string()),
        "press", kAccept,
        "wait-text", kAccept, wine::hex(gbk("安 装")), "300",
        "press", kAccept,
        "watch", "300",
        "exit", "120",
    });
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_EQ(r.first("progress-last"), "100") << r.raw;
    // Contents are compared byte for byte, and the name is printed to show which file differs.
    for (const auto& [name, bytes] : files) EXPECT_EQ(readFile(installed / name), bytes) << name;
    // The archive file written into the folder is gone again.
    std::set<std::string> after = before;
    after.insert("SolidApp");
    EXPECT_EQ(namesIn(programFiles), after);
    // Only the top level is listed here, so an extra file or folder directly inside SolidApp fails
    // the test.
    EXPECT_EQ(namesIn(installed), (std::set<std::string>{"many", "readme.txt", "sub"}));
}

TEST(SolidInstaller, InstallsEveryFileWithTheX64Stub) {
    ONESETUP_REQUIRE_WINE();
    installSolid("x64");
}

TEST(SolidInstaller, InstallsEveryFileWithTheX86Stub) {
    ONESETUP_REQUIRE_WINE();
    // The driver is the x64 program in both tests; only the installer is 32-bit here, which is why
    // this extra check is needed.
    if (!wine::canRun32Bit()) ONESETUP_CANNOT_RUN("32-bit Windows programs cannot run here");
    installSolid("x86");
}

} // namespace
