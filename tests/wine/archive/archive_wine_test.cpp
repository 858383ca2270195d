// Extraction on Windows' own file layer, under Wine: replaced and protected
// files end with normal attributes and the archive's times, a GBK folder
// whose trail byte is 0x5C is created whole, and names Windows would read as
// a device, another name or a place outside the target are never created.
#include "wine_session.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace onesetup::test {
namespace {

using wine::readFile;

constexpr unsigned long long kTicksPerSecond = 10000000ull;
constexpr unsigned long long kSecondsFrom1601To1970 = 11644473600ull;
constexpr unsigned long kReadOnlyHiddenSystem = 0x07;

unsigned long long fileTime(long long unixSeconds) {
    return (static_cast<unsigned long long>(unixSeconds) + kSecondsFrom1601To1970) * kTicksPerSecond;
}

class ArchiveOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ONESETUP_REQUIRE_WINE();
        dir_ = fs::path(ONESETUP_WINE_WORK) / ("archive-" + std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    std::string windows(const std::string& relative) const { return wine::windowsPath((dir_ / relative).string()); }

    wine::Report probe(const std::vector<std::string>& args) {
        return wine::run(std::string(ONESETUP_BIN_DIR) + "/windows-x64/archive_probe.exe", args);
    }

    // Extracts `items` into the Windows folder `target` (GBK bytes allowed).
    wine::Report extract(const std::vector<ZipItem>& items, const std::string& target) {
        std::ofstream(dir_ / "a.zip", std::ios::binary) << buildZip(items);
        return probe({"extract", wine::hex(windows("a.zip")), wine::hex(target)});
    }

    wine::Report stat(const std::string& windowsPath) { return probe({"stat", wine::hex(windowsPath)}); }

    fs::path dir_;
};

TEST_F(ArchiveOnWindows, ProtectedFilesAreReplacedAndEndNormalWithTheArchiveTimes) {
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "out" / "old.txt") << "old";
    ASSERT_EQ(probe({"protect", wine::hex(windows("out/old.txt")), "0x07"}).first("ok"), "1");
    ASSERT_NE(std::stoul(stat(windows("out/old.txt")).first("attributes"), nullptr, 16) & 0x01, 0u);

    ZipItem marked = fileItem("marked.txt", "marked");
    marked.external = 0x03;  // recorded read-only and hidden
    wine::Report r = extract({fileItem("old.txt", "new"), marked}, windows("out"));
    EXPECT_EQ(r.all("progress"), (std::vector<std::string>{"0", "50", "100"})) << r.raw;
    EXPECT_EQ(r.first("result"), "1") << r.raw;
    EXPECT_EQ(readFile(dir_ / "out" / "old.txt"), "new");

    for (const char* name : {"out/old.txt", "out/marked.txt"}) {
        wine::Report s = stat(windows(name));
        EXPECT_EQ(std::stoul(s.first("attributes"), nullptr, 16) & kReadOnlyHiddenSystem, 0u) << name << "\n" << s.raw;
        // 2020-06-15 10:00:00 read as UTC, without any time-zone shift.
        EXPECT_EQ(s.first("modification"), std::to_string(fileTime(1592215200))) << name;
    }
}

TEST_F(ArchiveOnWindows, TimesComeFromTheUtBlock) {
    ZipItem timed = fileItem("timed.txt", "t");
    timed.localExtra = utBlock(0x07, {1600000000, 1600000500, 1500000000});
    wine::Report r = extract({timed}, windows("out"));
    ASSERT_EQ(r.first("result"), "1") << r.raw;
    wine::Report s = stat(windows("out/timed.txt"));
    EXPECT_EQ(s.first("modification"), std::to_string(fileTime(1600000000))) << s.raw;
    EXPECT_EQ(s.first("access"), std::to_string(fileTime(1600000500))) << s.raw;
    // Wine keeps files on Linux, which has no creation time to set (Wine
    // reads the modification time back in its place), so the creation time
    // is checked where the engine hands all three to Windows.
    EXPECT_EQ(r.all("set-times"), (std::vector<std::string>{std::to_string(fileTime(1500000000)) + " " +
                                                              std::to_string(fileTime(1600000500)) + " " +
                                                              std::to_string(fileTime(1600000000))}))
        << r.raw;
}

// Windows closes written files on threads of its own; a file opened without
// sharing cannot be created again while it is still open. A name listed
// many times in a row meets its previous copy still closing, and each copy
// must still replace the one before.
TEST_F(ArchiveOnWindows, ANameListedManyTimesEndsWithItsLastCopy) {
    std::vector<ZipItem> items;
    for (int i = 0; i < 30; ++i) items.push_back(fileItem("dup.txt", "copy " + std::to_string(i)));
    wine::Report r = extract(items, windows("dup"));
    EXPECT_EQ(r.first("result"), "1") << r.raw;
    EXPECT_EQ(r.all("progress").size(), 31u) << r.raw;
    EXPECT_EQ(readFile(dir_ / "dup" / "dup.txt"), "copy 29");
}

TEST_F(ArchiveOnWindows, AGbkFolderWhoseTrailByteIsABackslashIsCreatedWhole) {
    const std::string character = "\xD5\x5C";  // 誠 in GBK
    wine::Report r = extract({fileItem("readme.txt", "gbk")}, windows("gbk") + "\\" + character + "app");
    ASSERT_EQ(r.first("result"), "1") << r.raw;
    // Wine stores the name in UTF-8 on Linux.
    EXPECT_EQ(readFile(dir_ / "gbk" / "\xE8\xAA\xA0" "app" / "readme.txt"), "gbk");
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(dir_ / "gbk")) made.push_back(e.path().filename().string());
    EXPECT_EQ(made, (std::vector<std::string>{"\xE8\xAA\xA0" "app"}));
}

// The name rule through the installer's real Win32 calls: each hostile entry
// stops the run (result 0) before Windows is asked to create anything for it,
// so nothing reaches a device, and nothing lands outside the target folder.
TEST_F(ArchiveOnWindows, NamesWindowsWouldMisreadAreNeverCreated) {
    const char* names[] = {"nul.txt", "NUL", "sub/Aux.log", "COM1", "lpt9.txt", "CON", "a?b.txt", "a<b", "readme.",
                           "name ", "../evil.txt", "..\\evil.txt", "sub/../../evil.txt", "C:evil.txt", "\\evil.txt",
                           "ok.txt:stream"};
    const fs::path driveC = fs::path(wine::prefix()) / "drive_c";
    int run = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The target is tN\in, so "..\evil.txt" would land at tN\evil.txt.
        const std::string parent = "t" + std::to_string(run++);
        fs::create_directories(dir_ / parent);
        std::ofstream(dir_ / parent / "evil.txt") << "original";
        wine::Report r = extract({fileItem("ok.txt", "ok"), fileItem(name, "hostile")}, windows(parent + "/in"));
        EXPECT_EQ(r.first("result"), "0") << r.raw;
        EXPECT_EQ(r.all("create"), std::vector<std::string>{wine::hex(windows(parent + "/in") + "\\ok.txt")}) << r.raw;
        std::vector<std::string> tree;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / parent))
            tree.push_back(fs::relative(e.path(), dir_ / parent).string());
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(tree, (std::vector<std::string>{"evil.txt", "in", "in/ok.txt"}));
        EXPECT_EQ(readFile((dir_ / parent / "evil.txt").string()), "original");
    }
    // Where a rooted or drive-relative name would land.
    EXPECT_FALSE(fs::exists(driveC / "evil.txt"));
    EXPECT_FALSE(fs::exists("/evil.txt"));
}

} // namespace
} // namespace onesetup::test
