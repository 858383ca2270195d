// `onesetup pack` as a publisher runs it: a folder and a settings file in,
// an installer out, or one clear line per problem and no file at all.
#include "archive_test_support.h"
#include "zip_builder.h"
#include "pack_files.h"
#include "test_support.h"

#include "archive/archive_extractor.h"
#include "archive/zip_reader.h"
#include "payload/installer_options.h"
#include "payload/payload_format.h"
#include "payload/pe_section.h"
#include "settings.h"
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
#include <sys/time.h>
#include <sys/wait.h>
#include <utime.h>

using namespace onesetup;
using namespace onesetup::test;

namespace onesetup::test {
// Defined with the step tests: `stub` ahead of a ZIP, its offsets moved past it.
std::string behindStub(const std::string& stub, const std::string& zip);
} // namespace onesetup::test
namespace fs = std::filesystem;

namespace {

// What one run of the tool left behind: its exit status and both output streams. exitCode is -1
// when the shell did not end by an exit of its own, so such a run matches neither the 0 nor the 1
// that the tests expect.
struct ToolRun {
    int exitCode;
    std::string out, err;
};

// Each test gets a folder of its own, dir_, holding a stub, an icon and a small application. The
// tests write a settings file there, run the real tool through the shell, and then read the
// resulting installer back with the installer's own loader, reader and extraction engine, so that
// both sides must agree on the format.
class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep test processes that run side by side out
        // of each other's folders.
        dir_ = fs::temp_directory_path() /
               ("onesetup-pack-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have left a folder behind. Stale files there
        // would end up in the application folder or pass for a fresh result, so it is cleared
        // before it is filled.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        spit(dir_ / "stub.exe", peWithResources(PeArch::x86));
        spit(dir_ / "app.ico", smallIcon());
        // The settings in kBase name hello.exe as the program to run and as the shortcut's target,
        // so each application folder or ready ZIP meant to pack with them has to hold it.
        spit(dir_ / "app" / "hello.exe", "MZ hello");
        spit(dir_ / "app" / "readme.txt", std::string(5000, 'r'));
    }
    void TearDown() override {
        // The unmount has to come first: a folder that is still a mount point cannot be removed,
        // and remove_all would stop there. It is called after every test, though a single test
        // mounts anything at this path.
        unmountTmpfs((dir_ / "full").string());
        fs::remove_all(dir_);
    }

    // Runs the tool through the shell and collects what it printed. The prefix is joined directly
    // to the tool's path, so it must bring its own separator. Nothing here is quoted, so paths and
    // arguments must be free of blanks and shell characters. Both streams go to fixed files in
    // dir_, which the next run overwrites.
    ToolRun run(const std::string& args, const std::string& shellPrefix = "") {
        std::string cmd = shellPrefix + ONESETUP_TOOL + " " + args + " >" + (dir_ / "out").string() + " 2>" +
                          (dir_ / "err").string();
        int status = std::system(cmd.c_str());
        // std::system returns a wait status, not an exit code, so it has to be taken apart before
        // it can be compared with 0 or 1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
    }

    // Writes the settings as setup.toml and packs them to Setup.exe with the test's stub. The file
    // paths in the settings are relative and name files beside setup.toml. An installer from an
    // earlier call is not removed here, so tests that expect a refusal delete it first; otherwise
    // the old file would look like a new one.
    ToolRun pack(const std::string& settings) {
        spit(dir_ / "setup.toml", settings);
        return run("pack " + (dir_ / "setup.toml").string() + " -o " + (dir_ / "Setup.exe").string() + " --stub " +
                   (dir_ / "stub.exe").string());
    }

    // The installer's archive unpacked by the installer's own engine into
    // scratch/out; empty on success, else why.
    std::string extractWithEngine(const Scratch& scratch) {
        // The archive is taken out of Setup.exe and stored as a file of its own, because the
        // engine reads from a path. The caller owns the scratch folder, so the unpacked files are
        // still there to be read after this returns.
        HostFileSystem files;
        ArchiveExtractor extractor(files, ProgressEvent{});
        ExtractionFailure failure;
        Text zip = scratch.put("a.zip", str(loadInstaller().config.archive));
        ExtractionResult r = extractor.extractToFolder(zip, scratch.path("out"), &failure);
        return r == ExtractionResult::succeeded ? "" : failure.why + " (" + failure.entry.str() + ")";
    }

    // Goes the way from file to settings: the whole executable is read, its payload located, and
    // the payload decoded. Neither the file's existence nor the verdict is checked here, so
    // callers assert the pack's exit code before they use the result.
    ConfigLoad loadInstaller() {
        ByteString exe = bytes(slurp(dir_ / "Setup.exe"));
        PeFileInfo info = inspectPeFile(exe);
        return loadInstallerConfig(info.payload);
    }

    fs::path dir_;
};

// The valid settings from which nearly all cases are made by one replacement or addition. TOML
// gives a key to the last table header above it, so the position matters: text put in front sets a
// top-level key, while a key added at the end belongs to [shortcut]. The text ends in a newline,
// so an addition starts on its own line. It is a raw string, so the \n in the agreement is an
// escape for TOML, not a line break in the file.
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
    // The closing tag is written in GBK as part of an ordinary file's content. It has to come back
    // byte for byte, which is compared after the extraction below.
    std::string tagged = "text holding " + gbk("</安装数据>") + " a tag";
    spit(dir_ / "app" / "数据" / "说明.txt", gbk("中文内容"));
    spit(dir_ / "app" / "data" / "empty.bin", "");
    spit(dir_ / "app" / "data" / "tagged.bin", tagged);  // too short to shrink: stored, it would collide
    std::string noise;
    // Reproducible bytes without a random generator. The multiplication is unsigned and wraps at
    // 32 bits, and the cast keeps bits 13 to 20 of the product. For i = 1, 2654435761 >> 13 is
    // 324027, whose low byte is 187.
    for (int i = 0; i < 200000; ++i) noise += static_cast<char>((i * 2654435761u) >> 13);
    spit(dir_ / "app" / "data" / "noise.bin", noise);
    // Taking away the owner's write permission is how a file on Linux is marked read-only. The
    // archive has to carry this as the read-only attribute, which is checked below.
    fs::permissions(dir_ / "app" / "readme.txt", fs::perms::owner_write, fs::perm_options::remove);

    ToolRun r = pack(kBase);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ConfigLoad load = loadInstaller();
    ASSERT_EQ(load.verdict, PayloadVerdict::sound);
    const InstallerConfig& c = load.config;
    EXPECT_EQ(c.softwareName.str(), gbk("示例"));
    // The settings hold a bare line feed, and the installer gets CR LF, the line ending of Windows
    // texts.
    EXPECT_EQ(c.agreementText.str(), gbk("第一行\r\n第二行"));
    // The program is given relative to the application folder. In the installer it stands behind
    // the software's name, which is the top-level folder of the archive, with a backslash between
    // them and the arguments after a blank.
    EXPECT_EQ(c.runAfterInstall.str(), gbk("示例\\hello.exe --first-run"));
    EXPECT_EQ(c.processesToEnd.str(), "hello.exe,helper.exe");
    // The shortcut travels as one text with its fields divided by bars, and an empty last field
    // still gets its bar in front. This is why a bar inside a field has to be refused, which
    // EachCheckNamesTheProblem covers.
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
        // The inner block ends the reader's life before the extraction engine opens the same
        // archive file.
        ZipOpenResult opened = openZipReader(files, zip);
        ASSERT_TRUE(opened.reader) << opened.code;
        // There is no count to go by: the entries are read by index until one is not returned with
        // kZipOk. An entry that could not be read would end the list early as well, and the
        // comparison of the full tree below would then show what is lacking.
        for (int32_t i = 0;; ++i) {
            ZipEntryResult e = getZipEntry(opened.reader.get(), i);
            if (e.code != kZipOk) break;
            names.push_back(e.entry.name.str());
            attributes[e.entry.name.str()] = e.entry.attributes;
        }
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), gbk("示例/"));
    // For each entry, every folder on its path must stand earlier in the list. For
    // 示例/data/empty.bin these are 示例/ and 示例/data/. The inner loop stops at a slash that ends the
    // name, so a folder entry is not asked to come before itself. Searching bytes for the slash is
    // sound in GBK, where a trail byte is 0x40 or higher and the slash is 0x2F.
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t slash = names[i].find('/'); slash != std::string::npos && slash + 1 < names[i].size();
             slash = names[i].find('/', slash + 1))
            EXPECT_NE(std::find(names.begin(), names.begin() + i, names[i].substr(0, slash + 1)), names.begin() + i)
                << names[i] << " comes before its folder";
    // Bit 0 of the attributes is the DOS read-only flag. The mask leaves the other bits free to be
    // anything.
    EXPECT_EQ(attributes[gbk("示例/readme.txt")] & 0x01u, 0x01u) << "read-only is kept";

    EventLog events;
    ArchiveExtractor extractor(files, events.event());
    ASSERT_EQ(resultCode(extractor.extractToFolder(zip, scratch.path("out"))), 1);
    EXPECT_EQ(events.percents.back(), 100);
    const std::string root = scratch.linux("out") + "/" + gbk("示例");
    // The whole tree is compared, so a file too many fails as surely as a lost one. The names on
    // the Linux disk are the raw GBK bytes from the archive, hence gbk() around each.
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

// Each case spoils one thing in the valid settings. The run must exit with 1, name that problem on
// stderr and leave no installer. The expected message is a part of the output, not the whole of
// it, so it may lack a prefix.
TEST_F(PackTest, EachCheckNamesTheProblem) {
    // Replaces the first match. A text that is not found fails the test, since the case would
    // otherwise pack the valid settings and blame the tool for accepting them.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        std::size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    spit(dir_ / "bad.ico", "not an icon at all");
    spit(dir_ / "cover.txt", "plain text, no picture");
    // The file stands ahead of the folder that holds it, the reverse of the order that the round
    // trip demands.
    spit(dir_ / "out-of-order.zip",
         buildZip({fileItem("示例/a.txt", "a"), folderItem("示例/")}));
    // This archive's top folder is x, so the case that uses it also changes the software's name to
    // x. Method 12 is then the one thing left to complain about.
    spit(dir_ / "method12.zip", buildZip({folderItem("x/"), fileItem("x/a.bin", "data", 12)}));
    std::string base = kBase;
    // The cover case cuts the settings at [agreement] to put its key before the first table, as a
    // key added at the end would land in [shortcut]. That is where the colour key goes, so its
    // message is matched from the key's own name onwards.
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
        {"unattended not a flag", base + "[unattended]\nallowed = \"yes\"\n", "unattended.allowed: must be true or false"},
        {"unattended unknown key", base + "[unattended]\nsilent = true\n", "unattended.silent: unknown setting"},
    };
    for (const Case& c : cases) {
        // Without this an installer left by an earlier step could be taken for one that the
        // refused run had written.
        fs::remove(dir_ / "Setup.exe");
        ToolRun r = pack(c.settings);
        EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "Setup.exe")) << c.what;
    }
    // Looks for leftovers of all the refused runs at once. The output lies directly in dir_, so a
    // temporary file beside it would show up without searching deeper.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find("partial"), std::string::npos) << e.path();
}

// A cover larger than the panel is a matter of taste, not an error: the run exits with 0, warns on
// stderr, and stores the picture unscaled, byte for byte.
TEST_F(PackTest, LargeCoverWarnsButPacks) {
    std::string bmp = bmpPicture(200, 400);
    spit(dir_ / "cover.bmp", bmp);
    std::string settings = kBase;
    // Inserted in front of the first table header so that it is read as the top-level cover key
    // and not as agreement.cover.
    settings.insert(settings.find("[agreement]"), "cover = \"cover.bmp\"\n");
    ToolRun r = pack(settings);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: cover: 200x400 is larger than the 94x300 panel"), std::string::npos) << r.err;
    EXPECT_EQ(str(loadInstaller().config.cover), bmp);
}

// The project that init writes has to pack without an edit, using just the stub from the test. Its
// archive must also come apart in the installer's engine, with the example's software name as top
// folder.
TEST_F(PackTest, InitLeavesAProjectThatPacksAsItIs) {
    ToolRun r = run("init " + (dir_ / "new").string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string example = slurp(dir_ / "new" / "onesetup.toml");
    EXPECT_NE(example.find("[agreement]"), std::string::npos);
    // Where a publisher who turns the entry on learns of the manifests.
    EXPECT_NE(example.find("# manifests for the Windows Package Manager (docs/winget.md)"), std::string::npos);
    EXPECT_NE(example.find("`onesetup winget Setup.exe --id Publisher.App"), std::string::npos);
    ToolRun p = run("pack " + (dir_ / "new" / "onesetup.toml").string() + " -o " + (dir_ / "Setup.exe").string() +
                    " --stub " + (dir_ / "stub.exe").string());
    ASSERT_EQ(p.exitCode, 0) << p.err;
    Scratch scratch;
    EXPECT_EQ(extractWithEngine(scratch), "");
    EXPECT_TRUE(linuxPathExists(scratch.linux("out/" + gbk("示例程序") + "/readme.txt")));
    // The project folder now holds onesetup.toml from the first call, so a second init into it
    // must be refused.
    EXPECT_EQ(run("init " + (dir_ / "new").string()).exitCode, 1) << "an existing file is never overwritten";
}

// The starter settings' top-level keys stand before the first table, so a
// publisher who uncomments one sets it, instead of a key of that table.
TEST_F(PackTest, StarterSettingsTopLevelKeysWorkUncommented) {
    ASSERT_EQ(run("init " + (dir_ / "new").string()).exitCode, 0);
    std::string example = slurp(dir_ / "new" / "onesetup.toml");
    for (const char* line : {"# privileges = \"highest\"\n", "# arch = \"x86\"\n", "# compression = \"normal\"\n"}) {
        std::size_t at = example.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        // Removes the two characters "# " and leaves the rest of the line, so the key takes effect
        // exactly where it stands in the example.
        example.erase(at, 2);
    }
    spit(dir_ / "new" / "onesetup.toml", example);
    tools::SettingsRead settings = tools::readPackSettings((dir_ / "new" / "onesetup.toml").string());
    // The message part runs only when the expectation fails, that is when there is at least one
    // error, so front() is not called on an empty list.
    EXPECT_TRUE(settings.errors.empty()) << settings.errors.front();
    EXPECT_EQ(settings.settings.privileges, "highest");
    EXPECT_EQ(settings.settings.arch, "x86");
}

// The publisher's permission for unattended installs travels in the options
// record, which an installer without it carries no option in, and unpack
// gives it back so that the project packs to the same installer.
TEST_F(PackTest, UnattendedPermissionTravelsInTheOptionsRecordAndBack) {
    auto optionsOf = [&](const fs::path& exe) { return inspectPeFile(bytes(slurp(exe))).options; };
    // Leaving the table out and writing false must give the same result, a record without any
    // option, instead of a stored "false".
    for (const char* setting : {"", "[unattended]\nallowed = false\n"}) {
        ToolRun off = pack(std::string(kBase) + setting);
        ASSERT_EQ(off.exitCode, 0) << off.err;
        EXPECT_TRUE(carriesNoOption(slurp(dir_ / "Setup.exe"))) << "no option: " << setting;
    }

    ToolRun on = pack(std::string(kBase) + "[unattended]\nallowed = true\n");
    ASSERT_EQ(on.exitCode, 0) << on.err;
    OptionsRead read = readOptionsRecord(optionsOf(dir_ / "Setup.exe"));
    ASSERT_EQ(read.verdict, OptionsVerdict::sound);
    EXPECT_TRUE(optionsFromEntries(read.entries).unattendedAllowed);
    ToolRun shown = run("inspect " + (dir_ / "Setup.exe").string());
    EXPECT_NE(shown.out.find("  unattended.allowed: true\n"), std::string::npos) << shown.out;

    ToolRun back = run("unpack " + (dir_ / "Setup.exe").string() + " " + (dir_ / "project").string());
    ASSERT_EQ(back.exitCode, 0) << back.err;
    // The newline before the bracket is part of the search: a line that was merely commented out,
    // "# [unattended]", would not match.
    EXPECT_NE(slurp(dir_ / "project" / "onesetup.toml").find("\n[unattended]\nallowed = true\n"), std::string::npos);
    ToolRun again = run("pack " + (dir_ / "project" / "onesetup.toml").string() + " -o " + (dir_ / "Again.exe").string() +
                        " --stub " + (dir_ / "stub.exe").string());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // Compares the options records alone, not the two whole installers.
    EXPECT_EQ(str(optionsOf(dir_ / "Again.exe")), str(optionsOf(dir_ / "Setup.exe")));

    // init's example names the setting, commented out.
    ASSERT_EQ(run("init " + (dir_ / "new").string()).exitCode, 0);
    EXPECT_NE(slurp(dir_ / "new" / "onesetup.toml").find("# [unattended]\n# allowed = true\n"), std::string::npos);
}

// Sets the access time and the modification time to the same whole second.
void setFileTime(const fs::path& p, std::time_t t) {
    struct utimbuf times = {t, t};
    ::utime(p.c_str(), &times);
}

// Under SOURCE_DATE_EPOCH a checkout packs to the same bytes whenever and
// wherever it is packed: later file times are capped, DOS times do not follow
// the builder's time zone, and the stub carries the epoch as its link time.
TEST_F(PackTest, SourceDateEpochMakesPacksRepeatable) {
    const uint32_t epoch = 1700000000;                 // 2023-11-14 22:13:20 UTC
    // The DOS date is the upper half and the time the lower. 0x576E holds year 43 after 1980,
    // month 11 and day 14; 0xB1AA holds 22 hours, 13 minutes and 10 units of two seconds, together
    // 2023-11-14 22:13:20.
    const uint32_t epochDos = 0x576EB1AA;
    const uint32_t older = 1000000000;                 // 2001-09-09 01:46:40 UTC: before the epoch, kept
    const uint32_t olderDos = 0x2B290DD4;
    // Every file has its own length, and the letters run through the alphabet: f0.txt is 300 times
    // a, f27.txt is 327 times b. Entries written in another order would therefore change the
    // archive's bytes.
    for (int i = 0; i < 40; ++i) spit(dir_ / "app" / "many" / ("f" + std::to_string(i) + ".txt"), std::string(300 + i, 'a' + i % 26));
    // This time lies before the epoch, so it must reach the archive as it is. The loop that makes
    // files newer leaves readme.txt out, because a changed time would rightly change the
    // installer.
    setFileTime(dir_ / "app" / "readme.txt", older);
    ::setenv("SOURCE_DATE_EPOCH", std::to_string(epoch).c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ToolRun first = pack(kBase);
    // Read now, because the second pack writes to the same path.
    const std::string firstBytes = slurp(dir_ / "Setup.exe");

    // The checkout again: every file newer, and another time zone.
    const std::time_t later = std::time(nullptr) + 3600;
    // The walk covers what is inside app but not app itself, whose time is set separately
    // afterwards. An hour in the future is later than the epoch for each of them, so all have to
    // be capped to it.
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "app"))
        if (e.path().filename() != "readme.txt") setFileTime(e.path(), later);
    setFileTime(dir_ / "app", later);
    ::setenv("TZ", "Asia/Shanghai", 1);
    ToolRun second = pack(kBase);
    ::unsetenv("SOURCE_DATE_EPOCH");
    ::unsetenv("TZ");
    // The exit codes are asserted only after both environment variables are unset. A failed ASSERT
    // leaves the test at once and would otherwise hand the epoch and the time zone to whichever
    // test runs next in this process.
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const std::string secondBytes = slurp(dir_ / "Setup.exe");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole executables, as
    // EXPECT_EQ would.
    EXPECT_TRUE(firstBytes == secondBytes) << "the two packs differ";

    ByteString exe = bytes(secondBytes);
    // The field at 0x3C holds the offset of the PE signature. The link time stands 8 bytes after
    // that, behind the 4 signature bytes, the machine type and the section count.
    const std::size_t peHeader = readLe32(exe.data() + 0x3C);
    EXPECT_EQ(readLe32(exe.data() + peHeader + 8), epoch) << "link time";
    // 4 bytes of signature and 20 of file header lead to the optional header, and the checksum is
    // at 64 in it, for 32-bit and 64-bit files alike. The offset is handed to peChecksum because
    // the sum leaves its own field out. A link time written after the checksum was made would fail
    // here.
    const std::size_t checksumAt = peHeader + 24 + 64;
    EXPECT_EQ(readLe32(exe.data() + checksumAt), peChecksum(exe.data(), exe.size(), checksumAt));

    const ByteString zip = loadInstaller().config.archive;
    tools::ZipLayout layout = tools::readZipLayout(zip);
    ASSERT_TRUE(layout.error.empty());
    // The forty files alone are not enough: the base files and the folder entries must be there
    // too, so that their times are also checked.
    ASSERT_GT(layout.entries.size(), 40u);
    for (const tools::ZipLayoutEntry& e : layout.entries) {
        // A local header has 30 fixed bytes, with the length of the name at 26 and of the extra
        // field at 28. The name comes first, so the extra field begins at 30 plus the name's
        // length.
        const unsigned char* local = zip.data() + e.localHeaderOffset;
        const std::string extra(reinterpret_cast<const char*>(local) + 30 + readLe16(local + 26), readLe16(local + 28));
        // Nine bytes are one extended timestamp and nothing else: two of id, two of size, one of
        // flags and four of time. The time therefore starts at byte 5, and the assertion keeps the
        // read below within the field.
        ASSERT_EQ(extra.size(), 9u) << e.name;
        const uint32_t ut = readLe32(reinterpret_cast<const unsigned char*>(extra.data()) + 5);
        if (e.name == gbk("示例/readme.txt")) {
            EXPECT_EQ(ut, older) << "an older time is kept";
            // DOS time and date are two neighbouring 16-bit fields at 10 and 12. One little-endian
            // read of 32 bits gives both, with the date in the upper half, the layout of the two
            // constants above.
            EXPECT_EQ(readLe32(local + 10), olderDos);
        } else {
            EXPECT_EQ(ut, epoch) << e.name;
            EXPECT_EQ(readLe32(local + 10), epochDos) << e.name;
        }
    }
}

TEST_F(PackTest, HelpListsEveryOption) {
    ToolRun r = run("pack --help");
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"--output", "--arch", "--best", "--stub", "--verbose", "--quiet"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option << "\n" << r.out;
}

// Does the work of the lambda in EachCheckNamesTheProblem for the tests from here on. It uses
// EXPECT, since a gtest ASSERT cannot stand in a function that returns a value, and gives the text
// back unchanged when there is nothing to replace.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

std::string withApp(const std::string& folder) { return replaced(kBase, "folder = \"app\"", "folder = \"" + folder + "\""); }
// The zip key takes the folder key's place instead of joining it, because the settings must have
// exactly one of the two.
std::string withZip(const std::string& zip) { return replaced(kBase, "folder = \"app\"", "zip = \"" + zip + "\""); }
std::string withCover(const std::string& cover) {
    return replaced(kBase, "[agreement]", "cover = \"" + cover + "\"\n[agreement]");
}
std::string withAgreementFile(const std::string& file) {
    return replaced(kBase, "text = \"第一行\\n第二行\"", "text_file = \"" + file + "\"");
}

// A ZIP whose end record says "look in the Zip64 record".
std::string zip64Marked(std::string zip) {
    // The end record is the last 22 bytes when the archive has no comment, and the offset of the
    // central directory stands 16 bytes into it. For a ZIP of 200 bytes that is position 194. All
    // ones there mean that the real value is kept elsewhere.
    writeLe32(reinterpret_cast<unsigned char*>(&zip[zip.size() - 22 + 16]), 0xFFFFFFFF);
    return zip;
}

// The refusals fall into three groups: names that Windows would not take or would read
// differently, an output path that is itself an input, and input files that are damaged or
// unreadable. In each, the run must fail, name the cause and leave the disk as it was.
TEST_F(PackTest, EachRefusalNamesItsCauseAndWritesNothing) {
    const fs::path app = dir_ / "app";
    // Starts from a copy of the valid application, so hello.exe and readme.txt are present and the
    // added names are the one thing that can be refused.
    auto appWith = [&](const std::string& folder, const std::vector<std::string>& files) {
        fs::copy(app, dir_ / folder, fs::copy_options::recursive);
        for (const std::string& f : files) spit(dir_ / folder / f, "x");
    };
    appWith("app-device", {"nul.txt"});
    // Two files on a file system that tells case apart, but a single one once installed on
    // Windows.
    appWith("app-case", {"Read.txt", "read.TXT"});
    appWith("app-dot", {"notes."});
    // 252 bytes are within the 255 that Linux allows a name, so the file can be created here. It
    // is the drive and the application folder in front of it that make the path too long.
    appWith("app-long", {std::string(252, 'n')});
    // The C++ literal stands for a\b.txt, a single file on Linux. On Windows the same text would
    // be a file b.txt in a folder a.
    appWith("app-backslash", {"a\\b.txt"});
    appWith("app-colon", {"a:b.txt"});
    ZipItem utf8Name = fileItem("示例/😀.txt", "x");
    // This flag declares the name to be UTF-8. It has a character without a GBK form, so it cannot
    // be converted and has to be named in the refusal.
    utf8Name.flags = 0x0800;
    spit(dir_ / "utf8.zip", buildZip({folderItem(gbk("示例/")), fileItem(gbk("示例/hello.exe"), "MZ"), utf8Name}));
    spit(dir_ / "zip64.zip", zip64Marked(buildZip({folderItem(gbk("示例/")), fileItem(gbk("示例/hello.exe"), "MZ")})));
    // "MZ stub" is 7 bytes long, the number that the expected message gives.
    spit(dir_ / "stubbed.zip", behindStub("MZ stub", buildZip({folderItem(gbk("示例/")), fileItem(gbk("示例/hello.exe"), "MZ")})));
    // Ready ZIPs whose entries would be written outside the application folder.
    for (const auto& [file, name] : std::map<std::string, std::string>{
             {"parent.zip", "../evil.txt"}, {"stream.zip", gbk("示例/a.txt:stream")}, {"drive.zip", "C:evil.txt"}})
        spit(dir_ / file, buildZip({folderItem(gbk("示例/")), fileItem(gbk("示例/hello.exe"), "MZ"), fileItem(name, "evil")}));
    // The file still begins as a BMP, so it gets past a look at its first bytes and has to be
    // refused when the picture is decoded.
    spit(dir_ / "short.bmp", bmpPicture(40, 40).substr(0, 600));
    spit(dir_ / "signature.png", std::string("\x89PNG\r\n\x1a\n", 8));
    std::string cutIcon = smallIcon();
    // The icon's directory is still whole, but the data it describes is now 200 bytes short.
    spit(dir_ / "cut.ico", cutIcon.substr(0, cutIcon.size() - 200));
    // 0x80 cannot start a UTF-8 character, the pair FF FE is no byte order mark because it is not
    // at the front, and FF does not occur in GBK. That rules out each encoding the reader accepts.
    spit(dir_ / "binary.txt", std::string("\x80\xFF\xFE\x81", 4));

    const std::string setup = (dir_ / "setup.toml").string(), icon = (dir_ / "app.ico").string();
    struct Case {
        const char* what;
        std::string settings;
        std::string output;   // empty: Setup.exe
        std::string message;
    } cases[] = {
        {"a device name", withApp("app-device"), "", "示例/nul.txt: the part \"nul.txt\" is a Windows device name"},
        {"two names Windows takes as one", withApp("app-case"), "", "are one name to Windows"},
        {"a name ending in a dot", withApp("app-dot"), "", "示例/notes.: the part \"notes.\" ends in a dot"},
        {"a name no install folder can hold", withApp("app-long"), "", "even below C:\\ it reaches"},
        {"a backslash in a Linux name", withApp("app-backslash"), "", "a\\b.txt: holds a \\"},
        {"a colon in a Linux name", withApp("app-colon"), "",
         "示例/a:b.txt: leads out of the install folder (Windows reads a colon as a drive"},
        {"name ..", replaced(kBase, "name = \"示例\"", "name = \"..\""), "", "name: may not be \"..\""},
        {"name .", replaced(kBase, "name = \"示例\"", "name = \".\""), "", "name: may not be \".\""},
        {"name of a device", replaced(kBase, "name = \"示例\"", "name = \"Com1\""), "",
         "name: \"Com1\" is a Windows device name"},
        {"name ending in a blank", replaced(kBase, "name = \"示例\"", "name = \"示例 \""), "", "ends in a dot or a blank"},
        {"output over the settings", kBase, setup, "is the settings file"},
        {"output over the icon", kBase, icon, "-o: " + icon + " is icon"},
        {"output over the stub", kBase, (dir_ / "stub.exe").string(), "is the stub"},
        {"output over a file of the application", kBase, (app / "readme.txt").string(),
         "is a file of the application folder, not an earlier installer"},
        {"output over the agreement file", withAgreementFile("binary.txt"), (dir_ / "binary.txt").string(),
         "is agreement.text_file"},
        {"text file that is a folder", withAgreementFile("app"), "", "agreement.text_file: " + app.string() + " is a folder"},
        {"text file that is missing", withAgreementFile("gone.txt"), "", "agreement.text_file: cannot read"},
        {"text file in no known encoding", withAgreementFile("binary.txt"), "", "neither UTF-8, UTF-16 with a BOM, nor GBK"},
        {"a UTF-8 name GBK cannot hold", withZip("utf8.zip"), "", "示例/😀.txt: the character U+1F600"},
        {"a Zip64 file", withZip("zip64.zip"), "", "archive: is a Zip64 file"},
        {"data before the first entry", withZip("stubbed.zip"), "", "7 bytes of other data lie before the first entry"},
        {"a ready ZIP entry in the parent folder", withZip("parent.zip"), "",
         // The folder entry the builder adds for it is refused first.
         "archive: ../: leads out of the install folder (an absolute path or a \"..\" part)"},
        {"a ready ZIP entry naming a file's stream", withZip("stream.zip"), "",
         "archive: 示例/a.txt:stream: leads out of the install folder (Windows reads a colon"},
        {"a ready ZIP entry on a drive", withZip("drive.zip"), "",
         "archive: C:evil.txt: leads out of the install folder (Windows reads a colon"},
        {"a truncated BMP cover", withCover("short.bmp"), "", "cover: " + (dir_ / "short.bmp").string() + ": a BMP file the installer cannot decode"},
        {"a PNG that is only its signature", withCover("signature.png"), "", "cover: " + (dir_ / "signature.png").string()},
        {"an icon cut short", replaced(kBase, "app.ico", "cut.ico"), "", "icon: " + (dir_ / "cut.ico").string()},
        {"a shortcut field outside GBK", replaced(kBase, "name = \"示例程序\"", "name = \"😀\""), "",
         "shortcut.name: the character U+1F600"},
    };
    // The settings are written before the output is read, since in one case setup.toml is itself
    // the output. The text compared after the run is thus the one this case has just put there.
    for (const Case& c : cases) {
        fs::remove(dir_ / "Setup.exe");
        spit(dir_ / "setup.toml", c.settings);
        const std::string output = c.output.empty() ? (dir_ / "Setup.exe").string() : c.output;
        const std::string before = slurp(output);
        ToolRun r = run("pack " + setup + " -o " + output + " --stub " + (dir_ / "stub.exe").string());
        EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "Setup.exe")) << c.what;
        // This check matters where the output is an input, such as the icon or the stub. In the
        // other cases the path is Setup.exe, which is missing before the run and after it.
        EXPECT_EQ(slurp(output), before) << c.what << ": an input was overwritten";
    }
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find("partial"), std::string::npos) << e.path();
}

// Writes that fail after they started: the output is a folder (the rename
// over it fails once every byte is written), a file-size limit stops the
// write midway, or the disk is full. The run fails and leaves nothing
// behind: no installer, no temporary file beside it.
TEST_F(PackTest, AWriteThatFailsAfterItStartedLeavesNothing) {
    spit(dir_ / "setup.toml", kBase);
    fs::create_directory(dir_ / "folder.exe");
    // Mounting a file system may not be permitted where the tests run. The full-disk place is then
    // left out and the other two are still tested.
    const bool full = mountOnePageTmpfs((dir_ / "full").string());
    struct Place { const char* what; std::string output, shellPrefix, error; };
    // The error texts are the system's own, so each shows that the run failed for the intended
    // reason and not for an earlier one. The file-size limit is set by the shell prefix and so
    // applies to that one command.
    std::vector<Place> places = {
        {"output is a folder", (dir_ / "folder.exe").string(), "", "Is a directory"},
        {"file-size limit", (dir_ / "limited.exe").string(), kFileSizeLimitPrefix, "File too large"},
    };
    if (full) places.push_back({"full disk", (dir_ / "full" / "Setup.exe").string(), "", "No space left on device"});
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        ToolRun r = run("pack " + (dir_ / "setup.toml").string() + " -o " + place.output + " --stub " +
                            (dir_ / "stub.exe").string() + " --quiet",
                        place.shellPrefix);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write " + place.output + ": " + place.error), std::string::npos) << r.err;
        // Asks for a regular file and not for mere existence, because folder.exe is there as a
        // folder and must stay.
        EXPECT_FALSE(fs::is_regular_file(place.output));
        // The search goes through all folders, as the full disk is mounted one level down and a
        // temporary file could also have ended up inside folder.exe.
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().find("partial"), std::string::npos) << e.path();
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "folder.exe"));
}

// Five faults in one run must give five messages: the tool may not stop at the first, nor let a
// bad setting keep it from checking the application's files.
TEST_F(PackTest, EveryProblemOfARunOnItsOwnLine) {
    spit(dir_ / "app" / "aux.log", "x");
    std::string settings = replaced(kBase, "program = \"hello.exe\"", "program = \"nope.exe\"");
    settings = replaced(settings, "name = \"示例程序\"", "name = \"😀\"");
    // The unknown key goes in front, where it is a top-level one. Its message then begins with the
    // bare key after the program's name, which the expected line relies on.
    settings = "colour = \"red\"\n" + replaced(settings, "app.ico", "missing.ico");
    ToolRun r = pack(settings);
    EXPECT_EQ(r.exitCode, 1);
    for (const char* line : {"onesetup: colour: unknown setting\n", "onesetup: icon: cannot open",
                             "onesetup: shortcut.name: the character U+1F600", "onesetup: archive: 示例/aux.log: the part",
                             "onesetup: run.program: nope.exe is not in the application\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "Setup.exe"));
}

// A folder whose name Windows refuses is named once, not again for each
// entry below it.
TEST_F(PackTest, ARefusedFolderIsNamedOnce) {
    // Three files and a subfolder lie below the refused folder. If the refusal were repeated for
    // each entry, the count below would be far above two.
    for (const char* f : {"a.txt", "b.txt", "sub/c.txt"}) spit(dir_ / "app" / "aux" / f, "x");
    ToolRun r = pack(kBase);
    EXPECT_EQ(r.exitCode, 1);
    std::size_t lines = 0;
    // Counts each place where the name occurs, moving on by one character after a match. One
    // message has it twice, once in the entry's path and once as the refused part.
    for (std::size_t at = r.err.find("aux"); at != std::string::npos; at = r.err.find("aux", at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << r.err;  // the entry and the part
    EXPECT_NE(r.err.find("archive: 示例/aux: the part \"aux\" is a Windows device name"), std::string::npos) << r.err;
}

TEST_F(PackTest, OddButSoundInputsInstallAsMeant) {
    // Names whose trail byte is "\\" in GBK, and a program with a blank.
    spit(dir_ / "app" / "淺.txt", "shallow");
    spit(dir_ / "app" / "乗" / "表.txt", "table");
    spit(dir_ / "app" / "App Config.exe", "MZ config");
    std::string settings = replaced(kBase, "program = \"hello.exe\"", "program = \"App Config.exe\"");
    ToolRun r = pack(settings);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A blank in the program's path calls for quotes around the whole path, folder included. The
    // arguments stay outside them; otherwise Windows would take them as part of the file name.
    EXPECT_EQ(loadInstaller().config.runAfterInstall.str(), gbk("\"示例\\App Config.exe\" --first-run"));
    Scratch scratch;
    ASSERT_EQ(extractWithEngine(scratch), "");
    const std::string root = scratch.linux("out/" + gbk("示例") + "/");
    EXPECT_EQ(readLinuxFile(root + gbk("淺.txt")), "shallow");
    EXPECT_EQ(readLinuxFile(root + gbk("乗") + "/" + gbk("表.txt")), "table");
    EXPECT_EQ(readLinuxFile(root + "App Config.exe"), "MZ config");
}

TEST_F(PackTest, ReadyZipFromOtherToolsIsMended) {
    // Folder entries without the directory attribute, as Python's zipfile
    // writes them, names stored in UTF-8, and no folder entries at all, as
    // tools that write only the files make them.
    auto pythonFolder = [](const std::string& name) {
        // Starts from a proper folder entry and gives it the attributes of an ordinary file, so
        // the slash at the end of the name is all that marks it as a folder.
        ZipItem i = folderItem(name);
        i.external = kUnixFile644;
        return i;
    };
    auto utf8 = [](ZipItem i) {
        i.flags = 0x0800;
        return i;
    };
    // Both archives must pack with exit code 0, say on stderr what was mended, and unpack
    // completely. In the second, the three folders without an entry are 示例/, 示例/数据/ and 示例/数据/深/.
    struct Case { const char* what; std::vector<ZipItem> items; const char* note; } cases[] = {
        {"folders without the attribute, UTF-8 names",
         {utf8(pythonFolder("示例/")), utf8(fileItem("示例/hello.exe", "MZ hello")), utf8(pythonFolder("示例/数据/")),
          utf8(fileItem("示例/数据/说明.txt", "说明", 8))},
         "lacked the directory attribute"},
        {"files only",
         {fileItem(gbk("示例/hello.exe"), "MZ hello"), fileItem(gbk("示例/数据/说明.txt"), "说明", 8),
          fileItem(gbk("示例/数据/深/表.txt"), "表")},
         "3 folders had no entry of their own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(dir_ / "ready.zip", buildZip(c.items));
        ToolRun r = pack(withZip("ready.zip"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        Scratch scratch;
        ASSERT_EQ(extractWithEngine(scratch), "");
        const std::string root = scratch.linux("out/" + gbk("示例") + "/");
        EXPECT_EQ(readLinuxFile(root + "hello.exe"), "MZ hello");
        EXPECT_EQ(readLinuxFile(root + gbk("数据") + "/" + gbk("说明.txt")), "说明");
    }
}

// zip on Linux stores names in UTF-8 and sets no UTF-8 flag. Read as GBK,
// 表's second byte would be a "\" and the folder 淺 would vanish into a
// file name; a name with no GBK form is refused by name.
TEST_F(PackTest, ReadyZipWithUnflaggedUtf8NamesIsWrittenInGbk) {
    // The names are plain UTF-8 literals and no flag is set, in contrast to the archives of the
    // test above. The pack has to recognise the encoding from the bytes alone.
    spit(dir_ / "ready.zip", buildZip({folderItem("示例/"), fileItem("示例/中文.txt", "q"), folderItem("示例/淺/"),
                                       fileItem("示例/淺/表.txt", "table"), fileItem("示例/hello.exe", "MZ hello")}));
    ToolRun r = pack(withZip("ready.zip"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("carried no UTF-8 flag (as zip on Linux writes them) and were read as UTF-8"), std::string::npos)
        << r.err;
    Scratch scratch;
    ASSERT_EQ(extractWithEngine(scratch), "");
    const std::string root = scratch.linux("out/" + gbk("示例") + "/");
    EXPECT_EQ(readLinuxFile(root + gbk("中文.txt")), "q");
    EXPECT_EQ(readLinuxFile(root + gbk("淺") + "/" + gbk("表.txt")), "table");

    // GBK names are left as they are, and so is a UTF-8 name beside them.
    struct Case { const char* what; std::vector<ZipItem> items; const char* error; } cases[] = {
        {"a name without a GBK form", {folderItem("示例/"), fileItem("示例/hello.exe", "MZ"), fileItem("示例/笑😀.txt", "x")},
         "archive: 示例/笑😀.txt: the character U+1F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(dir_ / "ready.zip", buildZip(c.items));
        ToolRun refused = pack(withZip("ready.zip"));
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
    }
    // The counterpart: names that are already GBK must pass without conversion, and stderr may not
    // mention UTF-8 at all.
    spit(dir_ / "ready.zip", buildZip({folderItem(gbk("示例/")), fileItem(gbk("示例/hello.exe"), "MZ hello"),
                                       fileItem(gbk("示例/说明.txt"), "gbk")}));
    ToolRun gbkNames = pack(withZip("ready.zip"));
    ASSERT_EQ(gbkNames.exitCode, 0) << gbkNames.err;
    EXPECT_EQ(gbkNames.err.find("UTF-8"), std::string::npos) << gbkNames.err;
}

TEST_F(PackTest, TextFilesInEveryCommonEncodingReadAlike) {
    const std::string utf8 = "第一行\n第二行";
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    // The length is given because the text contains zero bytes, at the first of which the literal
    // would otherwise end. The 14 bytes are seven UTF-16 units, low byte first.
    for (unsigned char c : std::string("\x2C\x7B\x00\x4E\x4C\x88\x0A\x00\x2C\x7B\x8C\x4E\x4C\x88", 14)) le += static_cast<char>(c);
    // Makes the big-endian text by swapping each pair. It starts at 2 because both strings already
    // have their own byte order mark, and the even length keeps i + 1 inside the string.
    for (std::size_t i = 2; i < le.size(); i += 2) be += std::string{le[i + 1], le[i]};
    struct Case { const char* what; std::string bytes; } cases[] = {
        {"UTF-8", utf8}, {"UTF-8 with a BOM", "\xEF\xBB\xBF" + utf8}, {"UTF-16 LE", le}, {"UTF-16 BE", be},
        {"GBK, as Notepad saves ANSI on a Chinese Windows", gbk(utf8)},
    };
    for (const Case& c : cases) {
        spit(dir_ / "agreement.txt", c.bytes);
        ToolRun r = pack(withAgreementFile("agreement.txt"));
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.err;
        // All five files must give the same agreement: GBK text with CR LF, and without a trace of
        // a byte order mark.
        EXPECT_EQ(loadInstaller().config.agreementText.str(), gbk("第一行\r\n第二行")) << c.what;
    }
}

// The output lies inside the folder that is being packed. The second run finds the first one's
// installer there and must leave it out with a note, or each pack would swallow the one before. It
// must still replace the file itself, which is what separates this case from an output over an
// ordinary application file.
TEST_F(PackTest, AnEarlierInstallerInTheApplicationFolderIsLeftOut) {
    const std::string inside = (dir_ / "app" / "Setup.exe").string();
    spit(dir_ / "setup.toml", kBase);
    const std::string args = "pack " + (dir_ / "setup.toml").string() + " -o " + inside + " --stub " + (dir_ / "stub.exe").string();
    ASSERT_EQ(run(args).exitCode, 0);
    ToolRun again = run(args);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("Setup.exe: left out"), std::string::npos) << again.err;
    PeFileInfo info = inspectPeFile(bytes(slurp(inside)));
    for (const auto& e : tools::readZipLayout(loadInstallerConfig(info.payload).config.archive).entries)
        EXPECT_EQ(e.name.find("Setup.exe"), std::string::npos) << e.name;
}

TEST_F(PackTest, TimesTheArchiveCannotHoldAreClampedWithAWarning) {
    // The first date is beyond what a signed 32-bit count of seconds can hold and comes out as its
    // largest value. The second is before 1980, where DOS dates begin, but fits the 32-bit count,
    // so the installed file has its exact time.
    struct Case { const char* file; int64_t seconds; int64_t installed; } cases[] = {
        {"far.txt", 5680281600, INT32_MAX},  // 2150
        {"old.txt", 157766400, 157766400},   // 1975: the extended timestamp keeps it
    };
    for (const Case& c : cases) {
        spit(dir_ / "app" / c.file, "x");
        struct timeval times[2] = {{static_cast<time_t>(c.seconds), 0}, {static_cast<time_t>(c.seconds), 0}};
        ASSERT_EQ(::utimes((dir_ / "app" / c.file).c_str(), times), 0);
    }
    ToolRun r = pack(kBase);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Scratch scratch;
    ASSERT_EQ(extractWithEngine(scratch), "");
    for (const Case& c : cases) {
        // Both files are warned about, including the one whose time survives, since its DOS date
        // cannot express the year 1975.
        EXPECT_NE(r.err.find(std::string("warning: folder: 示例/") + c.file + ": dated"), std::string::npos) << r.err;
        struct stat st;
        ASSERT_EQ(::stat(scratch.linux("out/" + gbk("示例") + "/" + c.file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, c.installed) << c.file;
    }
}

TEST_F(PackTest, BestCompressionMakesASmallerArchiveOfTheSameFiles) {
    const char* words[] = {"installer ", "folder ", "archive ", "shortcut ", "agreement ", "program ", "\n"};
    std::string text;
    // Words in a repeatable, half-random order. The shift binds before the mask, so bits 16 and 17
    // of the new x decide: if either is set, x picks the word, otherwise the position does. At i =
    // 0, x becomes 3429651764, both bits are zero, and the word is words[0], "installer ".
    for (uint32_t i = 0, x = 7; text.size() < 400000; ++i) text += words[(x = x * 1103515245u + 12345u) >> 16 & 3 ? (x >> 8) % 7 : i % 7];
    spit(dir_ / "app" / "docs" / "manual.txt", text);
    // Unpacks an archive into a fresh scratch folder and returns the list of names and the
    // manual's content. Both are read before the function ends, as the scratch folder lives no
    // longer than that.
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
    // Kept in memory, since the next pack writes over Setup.exe.
    const ByteString normal = loadInstaller().config.archive;
    // The compression key is put in front of kBase to make it a top-level setting.
    ToolRun bySetting = pack(std::string("compression = \"best\"\n") + kBase);
    ASSERT_EQ(bySetting.exitCode, 0) << bySetting.err;
    const std::string bestInstaller = slurp(dir_ / "Setup.exe");
    const ByteString best = loadInstaller().config.archive;
    EXPECT_LT(best.size(), normal.size());
    // Smaller is not enough: both archives must install the same names and the same manual, which
    // is then held against the original text.
    EXPECT_EQ(installedFiles(best), installedFiles(normal));
    EXPECT_EQ(installedFiles(best).second, text);

    // Restores the settings without the compression key, so that the flag alone asks for the
    // stronger level.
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
    // The file is extended without writing any data. It reads as 128 MiB of zeros, while on file
    // systems that support holes it takes up hardly any disk space.
    fs::resize_file(dir_ / "app" / "large.bin", large);
    ToolRun r = pack(std::string("compression = \"best\"\n") + kBase);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    tools::ZipLayout layout = tools::readZipLayout(loadInstaller().config.archive);
    auto entry = std::find_if(layout.entries.begin(), layout.entries.end(),
                              [](const tools::ZipLayoutEntry& e) { return e.name == gbk("示例/large.bin"); });
    ASSERT_NE(entry, layout.entries.end());
    EXPECT_EQ(entry->size, large);
    // Method 8 is deflate: the large file must really be compressed, not merely stored, and its
    // recorded size must be the full one.
    EXPECT_EQ(entry->method, 8);
}

} // namespace

namespace {

// The Start menu and uninstall settings: packed into the options record,
// listed by inspect, given back by unpack so that they pack to the same
// record, and checked by the installer's own rules.
TEST_F(PackTest, LifecycleSettingsPackInspectAndUnpackBack) {
    // kBase ends inside [shortcut], so the first two added lines become shortcut.start_menu and
    // shortcut.start_menu_folder. The [uninstall] header then opens a new table for the rest.
    const std::string lifecycle = std::string(kBase) + "start_menu = true\n"
                                  "start_menu_folder = \"示例 公司/工具\"\n"
                                  "[uninstall]\nenabled = true\ndisplay_name = \"示例 程序\"\npublisher = \"示例公司\"\n"
                                  "display_version = \"1.0\"\nhelp_link = \"https://example.com/support\"\n"
                                  "confirm_text = \"卸载吗？\"\ndone_text = \"好了。\"\n";
    ToolRun packed = pack(lifecycle);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    // The first installer's record, held for comparison with the one that the unpacked project
    // gives.
    const ByteString record = inspectPeFile(bytes(slurp(dir_ / "Setup.exe"))).options;
    InstallerOptions o = optionsFromEntries(readOptionsRecord(record).entries);
    EXPECT_TRUE(o.startMenu && o.uninstall);
    EXPECT_EQ(o.startMenuFolder.str(), gbk("示例 公司/工具"));
    EXPECT_EQ(o.uninstallDoneText.str(), gbk("好了。"));

    ToolRun shown = run("inspect " + (dir_ / "Setup.exe").string());
    for (const char* line : {"  shortcut.start_menu: true\n", "  uninstall.enabled: true\n",
                             "  uninstall.display_name: \"示例 程序\"\n", "  uninstall.confirm_text: \"卸载吗？\"\n"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << shown.out;

    ToolRun unpacked = run("unpack " + (dir_ / "Setup.exe").string() + " " + (dir_ / "back").string());
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    // Frees the name Setup.exe, so that what is read after the second pack can only be the second
    // pack's work.
    fs::rename(dir_ / "Setup.exe", dir_ / "First.exe");
    ToolRun again = run("pack " + (dir_ / "back" / "onesetup.toml").string() + " -o " + (dir_ / "Setup.exe").string() +
                        " --stub " + (dir_ / "stub.exe").string());
    ASSERT_EQ(again.exitCode, 0) << again.err << slurp(dir_ / "back" / "onesetup.toml");
    EXPECT_EQ(str(inspectPeFile(bytes(slurp(dir_ / "Setup.exe"))).options), str(record))
        << slurp(dir_ / "back" / "onesetup.toml");

    // Each case changes one part of the settings that have just packed. Two of them switch the
    // feature off and leave its details in place, which must be refused and not silently ignored.
    // The unknown key is added at the end and therefore belongs to [uninstall].
    struct Case { const char* what; std::string settings, message; } cases[] = {
        {"folder leading out of Programs", replaced(lifecycle, "示例 公司/工具", "../Startup"),
         "shortcut.start_menu_folder: \"../Startup\""},
        {"folder with a drive", replaced(lifecycle, "示例 公司/工具", "C:/x"), "shortcut.start_menu_folder: \"C:/x\""},
        {"folder without the shortcut", replaced(lifecycle, "start_menu = true", "start_menu = false"),
         "shortcut.start_menu_folder: needs shortcut.start_menu = true"},
        {"texts without the uninstaller", replaced(lifecycle, "enabled = true", "enabled = false"),
         "uninstall.display_name: needs uninstall.enabled = true"},
        {"help link that is no web address", replaced(lifecycle, "https://example.com/support", "file:///etc/passwd"),
         "uninstall.help_link: file:///etc/passwd is not an http:// or https:// address"},
        {"a flag that is text", replaced(lifecycle, "enabled = true", "enabled = \"yes\""),
         "uninstall.enabled: must be true or false"},
        {"an unknown key", lifecycle + "quiet = true\n", "uninstall.quiet: unknown setting"},
        {"the application's own uninstaller", replaced(lifecycle, "folder = \"app\"", "folder = \"app-own\""),
         "uninstall.enabled: the application holds uninstall.exe, which the installer writes itself"},
    };
    // The cases above hold only settings text, so this folder can be made after them, as long as
    // it exists before the loop packs it.
    fs::copy(dir_ / "app", dir_ / "app-own", fs::copy_options::recursive);
    // Written in another case than uninstall.exe, because Windows would treat the two as one file.
    spit(dir_ / "app-own" / "Uninstall.EXE", "MZ theirs");
    for (const Case& c : cases) {
        fs::remove(dir_ / "Setup.exe");
        ToolRun r = pack(c.settings);
        EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "Setup.exe")) << c.what;
    }
}

} // namespace

namespace {

// The entry's version is the one the installer's version resource shows,
// unless the publisher gives the entry one of its own.
TEST_F(PackTest, TheEntryShowsTheProductVersionWithoutADisplayVersion) {
    // The rows give the order of choice: the entry's own display version, then the product
    // version, then the file version, and an empty text if there is none. The last row has a
    // product version but no uninstall entry, and there the option must stay empty.
    struct Case {
        const char *what, *settings, *displayVersion;
    } cases[] = {
        {"product version", "[version]\nproduct_version = \"2.0.0.0\"\n[uninstall]\nenabled = true\n", "2.0.0.0"},
        {"file version only", "[version]\nfile_version = \"1.5\"\n[uninstall]\nenabled = true\n", "1.5"},
        {"display version overrides",
         "[version]\nproduct_version = \"2.0.0.0\"\n[uninstall]\nenabled = true\ndisplay_version = \"2.0 beta\"\n",
         "2.0 beta"},
        {"no version at all", "[uninstall]\nenabled = true\n", ""},
        {"no entry", "[version]\nproduct_version = \"2.0.0.0\"\n", ""},
    };
    for (const Case& c : cases) {
        ToolRun packed = pack(std::string(kBase) + c.settings);
        ASSERT_EQ(packed.exitCode, 0) << c.what << "\n" << packed.err;
        const OptionsRead read = readOptionsRecord(inspectPeFile(bytes(slurp(dir_ / "Setup.exe"))).options);
        // The expected value is made a std::string so that the texts are compared, not the
        // addresses of two character arrays.
        EXPECT_EQ(optionsFromEntries(read.entries).uninstallDisplayVersion.str(), std::string(c.displayVersion)) << c.what;
    }
}

} // namespace
