// `onesetup pack` as a publisher runs it: a folder and a settings file in,
// an installer out, or one clear line per problem and no file at all.
#include "archive_test_support.h"
#include "zip_builder.h"
#include "test_support.h"

#include "archive/archive_extractor.h"
#include "archive/zip_reader.h"
#include "payload/payload_format.h"
#include "payload/pe_section.h"
#include "zip_layout.h"

#include "base/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

using namespace onesetup;
using namespace onesetup::test;
namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exitCode;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A two-image .ico, just enough for the icon check.
std::string smallIcon() {
    std::string dib = le32(40) + le32(16) + le32(32) + std::string("\x01\x00\x20\x00", 4) + std::string(24, '\0') +
                      std::string(16 * 16 * 4 + 64, '\x7f');
    return std::string("\0\0\1\0\1\0", 6) + std::string("\x10\x10\x00\x00\x01\x00\x20\x00", 8) +
           le32(static_cast<uint32_t>(dib.size())) + le32(22) + dib;
}

class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("onesetup-pack-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        spit(dir_ / "stub.exe", peWithResources(PeArch::x86));
        spit(dir_ / "app.ico", smallIcon());
        spit(dir_ / "app" / "hello.exe", "MZ hello");
        spit(dir_ / "app" / "readme.txt", std::string(5000, 'r'));
    }
    void TearDown() override { fs::remove_all(dir_); }

    ToolRun run(const std::string& args) {
        std::string cmd = std::string(ONESETUP_TOOL) + " " + args + " >" + (dir_ / "out").string() + " 2>" +
                          (dir_ / "err").string();
        int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
    }

    ToolRun pack(const std::string& settings) {
        spit(dir_ / "setup.toml", settings);
        return run("pack " + (dir_ / "setup.toml").string() + " -o " + (dir_ / "Setup.exe").string() + " --stub " +
                   (dir_ / "stub.exe").string());
    }

    ConfigLoad loadInstaller() {
        ByteString exe = bytes(slurp(dir_ / "Setup.exe"));
        PeFileInfo info = inspectPeFile(exe);
        return loadInstallerConfig(info.payload);
    }

    fs::path dir_;
};

const char kBase[] = R"(name = "示例"
folder = "app"
icon = "app.ico"
processes_to_end = ["hello.exe", "helper.exe"]
help_page = "https://example.com/help"
[agreement]
title = "许可协议"
text = "第一行\n第二行"
[run]
program = "hello.exe"
arguments = "--first-run"
[shortcut]
target = "hello.exe"
name = "示例程序"
)";

TEST_F(PackTest, RoundTripKeepsNamesBytesAndSettings) {
    std::string tagged = "text holding " + gbk("</安装数据>") + " a tag";
    spit(dir_ / "app" / "数据" / "说明.txt", gbk("中文内容"));
    spit(dir_ / "app" / "data" / "empty.bin", "");
    spit(dir_ / "app" / "data" / "tagged.bin", tagged);  // too short to shrink: stored, it would collide
    std::string noise;
    for (int i = 0; i < 200000; ++i) noise += static_cast<char>((i * 2654435761u) >> 13);
    spit(dir_ / "app" / "data" / "noise.bin", noise);
    fs::permissions(dir_ / "app" / "readme.txt", fs::perms::owner_write, fs::perm_options::remove);

    ToolRun r = pack(kBase);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ConfigLoad load = loadInstaller();
    ASSERT_EQ(load.verdict, PayloadVerdict::sound);
    const InstallerConfig& c = load.config;
    EXPECT_EQ(c.softwareName.str(), gbk("示例"));
    EXPECT_EQ(c.agreementText.str(), gbk("第一行\r\n第二行"));
    EXPECT_EQ(c.runAfterInstall.str(), gbk("示例\\hello.exe --first-run"));
    EXPECT_EQ(c.processesToEnd.str(), "hello.exe,helper.exe");
    EXPECT_EQ(c.desktopShortcut.str(), gbk("示例\\hello.exe|示例程序|"));
    EXPECT_EQ(c.installTitle.str(), gbk("安装")) << "unset texts take the installer's defaults";
    EXPECT_EQ(str(c.icon), slurp(dir_ / "app.ico"));

    // The installer's own reader and extraction engine take the archive
    // apart: folders come before what they hold, under one top-level folder.
    Scratch scratch;
    const Text zip = scratch.put("app.zip", str(c.archive));
    HostFileSystem files;
    std::vector<std::string> names;
    std::map<std::string, uint32_t> attributes;
    {
        ZipOpenResult opened = openZipReader(files, zip);
        ASSERT_TRUE(opened.reader) << opened.code;
        for (int32_t i = 0;; ++i) {
            ZipEntryResult e = getZipEntry(opened.reader.get(), i);
            if (e.code != kZipOk) break;
            names.push_back(e.entry.name.str());
            attributes[e.entry.name.str()] = e.entry.attributes;
        }
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), gbk("示例/"));
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t slash = names[i].find('/'); slash != std::string::npos && slash + 1 < names[i].size();
             slash = names[i].find('/', slash + 1))
            EXPECT_NE(std::find(names.begin(), names.begin() + i, names[i].substr(0, slash + 1)), names.begin() + i)
                << names[i] << " comes before its folder";
    EXPECT_EQ(attributes[gbk("示例/readme.txt")] & 0x01u, 0x01u) << "read-only is kept";

    EventLog events;
    ArchiveExtractor extractor(files, events.event());
    ASSERT_EQ(resultCode(extractor.extractToFolder(zip, scratch.path("out"))), 1);
    EXPECT_EQ(events.percents.back(), 100);
    const std::string root = scratch.linux("out") + "/" + gbk("示例");
    EXPECT_EQ(listTree(scratch.linux("out")),
              (std::vector<std::string>{gbk("示例"), gbk("示例/data"), gbk("示例/data/empty.bin"), gbk("示例/data/noise.bin"),
                                        gbk("示例/data/tagged.bin"), gbk("示例/hello.exe"), gbk("示例/readme.txt"),
                                        gbk("示例/数据"), gbk("示例/数据/说明.txt")}));
    EXPECT_EQ(readLinuxFile(root + "/" + gbk("数据") + "/" + gbk("说明.txt")), gbk("中文内容"));
    EXPECT_EQ(readLinuxFile(root + "/data/tagged.bin"), tagged);
    EXPECT_EQ(readLinuxFile(root + "/data/noise.bin"), noise);
    EXPECT_EQ(readLinuxFile(root + "/data/empty.bin"), "");
    EXPECT_EQ(readLinuxFile(root + "/hello.exe"), "MZ hello");
    EXPECT_EQ(readLinuxFile(root + "/readme.txt"), std::string(5000, 'r'));
}

TEST_F(PackTest, EachCheckNamesTheProblem) {
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        std::size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    spit(dir_ / "bad.ico", "not an icon at all");
    spit(dir_ / "cover.txt", "plain text, no picture");
    spit(dir_ / "out-of-order.zip",
         buildZip({fileItem("示例/a.txt", "a"), folderItem("示例/")}));
    spit(dir_ / "method12.zip", buildZip({folderItem("x/"), fileItem("x/a.bin", "data", 12)}));
    std::string base = kBase;
    struct Case { const char* what; std::string settings; std::string message; } cases[] = {
        {"no name", replace(base, "name = \"示例\"", ""), "name: the software name is required"},
        {"text outside GBK", replace(base, "第一行", "😀"), "agreement.text: the character U+1F600"},
        {"unknown key", base + "colour = \"red\"\n", "colour: unknown setting"},
        {"folder and zip", replace(base, "folder = \"app\"", "folder = \"app\"\nzip = \"x.zip\""), "exactly one"},
        {"missing program", replace(base, "program = \"hello.exe\"", "program = \"nope.exe\""),
         "run.program: nope.exe is not in the application"},
        {"missing shortcut target", replace(base, "target = \"hello.exe\"", "target = \"bin/x.exe\""),
         "shortcut.target: bin/x.exe is not in the application"},
        {"bad icon", replace(base, "app.ico", "bad.ico"), "not an .ico file"},
        {"cover not a picture", base.substr(0, base.find("[agreement]")) + "cover = \"cover.txt\"\n" +
                                    base.substr(base.find("[agreement]")),
         "cover:"},
        {"process as a path", replace(base, "\"helper.exe\"", "\"C:\\\\bin\\\\helper.exe\""), "is a path"},
        {"help page not http", replace(base, "https://example.com/help", "file:///etc/passwd"),
         "help_page: file:///etc/passwd is not an http"},
        {"bar in a shortcut field", replace(base, "name = \"示例程序\"", "name = \"a|b\""), "holds a |"},
        {"folder after its file", replace(base, "folder = \"app\"", "zip = \"out-of-order.zip\""),
         "comes before its folder"},
        {"method the reader refuses", replace(replace(base, "name = \"示例\"", "name = \"x\""), "folder = \"app\"",
                                              "zip = \"method12.zip\""),
         "compression method 12"},
        {"broken TOML", "name = ", "setup.toml:1:"},
    };
    for (const Case& c : cases) {
        fs::remove(dir_ / "Setup.exe");
        ToolRun r = pack(c.settings);
        EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "Setup.exe")) << c.what;
    }
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find("partial"), std::string::npos) << e.path();
}

TEST_F(PackTest, LargeCoverWarnsButPacks) {
    std::string bmp = "BM" + std::string(16, '\0') + le32(200) + le32(400) + std::string(40, '\0');
    spit(dir_ / "cover.bmp", bmp);
    std::string settings = kBase;
    settings.insert(settings.find("[agreement]"), "cover = \"cover.bmp\"\n");
    ToolRun r = pack(settings);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: cover: 200x400 is larger than the 94x300 panel"), std::string::npos) << r.err;
    EXPECT_EQ(str(loadInstaller().config.cover), bmp);
}

TEST_F(PackTest, InitWritesASettingsFileThatPacks) {
    ToolRun r = run("init " + (dir_ / "new").string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string example = slurp(dir_ / "new" / "onesetup.toml");
    EXPECT_NE(example.find("[agreement]"), std::string::npos);
    fs::copy(dir_ / "app", dir_ / "new" / "app", fs::copy_options::recursive);
    fs::copy(dir_ / "app.ico", dir_ / "new" / "app.ico");
    ToolRun p = run("pack " + (dir_ / "new" / "onesetup.toml").string() + " -o " + (dir_ / "Setup.exe").string() +
                    " --stub " + (dir_ / "stub.exe").string());
    EXPECT_EQ(p.exitCode, 0) << p.err;
    EXPECT_EQ(run("init " + (dir_ / "new").string()).exitCode, 1) << "an existing file is never overwritten";
}

void setFileTime(const fs::path& p, std::time_t t) {
    struct utimbuf times = {t, t};
    ::utime(p.c_str(), &times);
}

// Under SOURCE_DATE_EPOCH a checkout packs to the same bytes whenever and
// wherever it is packed: later file times are capped, DOS times do not follow
// the builder's time zone, and the stub carries the epoch as its link time.
TEST_F(PackTest, SourceDateEpochMakesPacksRepeatable) {
    const uint32_t epoch = 1700000000;                 // 2023-11-14 22:13:20 UTC
    const uint32_t epochDos = 0x576EB1AA;
    const uint32_t older = 1000000000;                 // 2001-09-09 01:46:40 UTC: before the epoch, kept
    const uint32_t olderDos = 0x2B290DD4;
    for (int i = 0; i < 40; ++i) spit(dir_ / "app" / "many" / ("f" + std::to_string(i) + ".txt"), std::string(300 + i, 'a' + i % 26));
    setFileTime(dir_ / "app" / "readme.txt", older);
    ::setenv("SOURCE_DATE_EPOCH", std::to_string(epoch).c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ToolRun first = pack(kBase);
    const std::string firstBytes = slurp(dir_ / "Setup.exe");

    // The checkout again: every file newer, and another time zone.
    const std::time_t later = std::time(nullptr) + 3600;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "app"))
        if (e.path().filename() != "readme.txt") setFileTime(e.path(), later);
    setFileTime(dir_ / "app", later);
    ::setenv("TZ", "Asia/Shanghai", 1);
    ToolRun second = pack(kBase);
    ::unsetenv("SOURCE_DATE_EPOCH");
    ::unsetenv("TZ");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const std::string secondBytes = slurp(dir_ / "Setup.exe");
    EXPECT_TRUE(firstBytes == secondBytes) << "the two packs differ";

    ByteString exe = bytes(secondBytes);
    const std::size_t peHeader = readLe32(exe.data() + 0x3C);
    EXPECT_EQ(readLe32(exe.data() + peHeader + 8), epoch) << "link time";
    const std::size_t checksumAt = peHeader + 24 + 64;
    EXPECT_EQ(readLe32(exe.data() + checksumAt), peChecksum(exe.data(), exe.size(), checksumAt));

    const ByteString zip = loadInstaller().config.archive;
    tools::ZipLayout layout = tools::readZipLayout(zip);
    ASSERT_TRUE(layout.error.empty());
    ASSERT_GT(layout.entries.size(), 40u);
    for (const tools::ZipLayoutEntry& e : layout.entries) {
        const unsigned char* local = zip.data() + e.localHeaderOffset;
        const std::string extra(reinterpret_cast<const char*>(local) + 30 + readLe16(local + 26), readLe16(local + 28));
        ASSERT_EQ(extra.size(), 9u) << e.name;
        const uint32_t ut = readLe32(reinterpret_cast<const unsigned char*>(extra.data()) + 5);
        if (e.name == gbk("示例/readme.txt")) {
            EXPECT_EQ(ut, older) << "an older time is kept";
            EXPECT_EQ(readLe32(local + 10), olderDos);
        } else {
            EXPECT_EQ(ut, epoch) << e.name;
            EXPECT_EQ(readLe32(local + 10), epochDos) << e.name;
        }
    }
}

TEST_F(PackTest, BestCompressionMakesASmallerArchiveOfTheSameFiles) {
    const char* words[] = {"installer ", "folder ", "archive ", "shortcut ", "agreement ", "program ", "\n"};
    std::string text;
    for (uint32_t i = 0, x = 7; text.size() < 400000; ++i) text += words[(x = x * 1103515245u + 12345u) >> 16 & 3 ? (x >> 8) % 7 : i % 7];
    spit(dir_ / "app" / "docs" / "manual.txt", text);
    auto installedFiles = [&](const ByteString& archive) {
        Scratch scratch;
        HostFileSystem files;
        const Text zip = scratch.put("app.zip", str(archive));
        EventLog events;
        ArchiveExtractor extractor(files, events.event());
        EXPECT_EQ(resultCode(extractor.extractToFolder(zip, scratch.path("out"))), 1);
        return std::make_pair(listTree(scratch.linux("out")),
                              readLinuxFile(scratch.linux("out") + "/" + gbk("示例") + "/docs/manual.txt"));
    };

    ASSERT_EQ(pack(kBase).exitCode, 0);
    const ByteString normal = loadInstaller().config.archive;
    ToolRun bySetting = pack(std::string("compression = \"best\"\n") + kBase);
    ASSERT_EQ(bySetting.exitCode, 0) << bySetting.err;
    const std::string bestInstaller = slurp(dir_ / "Setup.exe");
    const ByteString best = loadInstaller().config.archive;
    EXPECT_LT(best.size(), normal.size());
    EXPECT_EQ(installedFiles(best), installedFiles(normal));
    EXPECT_EQ(installedFiles(best).second, text);

    spit(dir_ / "setup.toml", kBase);
    ToolRun byFlag = run("pack " + (dir_ / "setup.toml").string() + " -o " + (dir_ / "Setup.exe").string() +
                         " --best --stub " + (dir_ / "stub.exe").string());
    ASSERT_EQ(byFlag.exitCode, 0) << byFlag.err;
    EXPECT_TRUE(slurp(dir_ / "Setup.exe") == bestInstaller) << "--best is the setting";

    ToolRun unknown = pack(std::string("compression = \"fast\"\n") + kBase);
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("compression: must be \"normal\" or \"best\""), std::string::npos) << unknown.err;
}

// Files too large to deflate whole in memory go through zlib, whose scale
// ends below libdeflate's strongest level.
TEST_F(PackTest, BestCompressionTakesFilesTooLargeToHoldWhole) {
    const uintmax_t large = uintmax_t(128) << 20;
    spit(dir_ / "app" / "large.bin", "");
    fs::resize_file(dir_ / "app" / "large.bin", large);
    ToolRun r = pack(std::string("compression = \"best\"\n") + kBase);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    tools::ZipLayout layout = tools::readZipLayout(loadInstaller().config.archive);
    auto entry = std::find_if(layout.entries.begin(), layout.entries.end(),
                              [](const tools::ZipLayoutEntry& e) { return e.name == gbk("示例/large.bin"); });
    ASSERT_NE(entry, layout.entries.end());
    EXPECT_EQ(entry->size, large);
    EXPECT_EQ(entry->method, 8);
}

} // namespace
