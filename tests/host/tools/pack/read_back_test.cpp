// What `unpack` and `inspect` read back from installers that pack made: a
// project that packs into the same bytes, written only where nothing of the
// publisher's lies, and verdicts that say what the file really is.
#include "pack_files.h"
#include "test_support.h"
#include "zip_builder.h"

#include "payload/pe_section.h"
#include "zip_layout.h"

#include "base/bytes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace onesetup;
using namespace onesetup::test;
namespace fs = std::filesystem;

namespace {

// What one run of the tool left: its exit code, or -1 when the command did not exit normally, and
// everything it wrote to the two output streams.
struct ToolRun {
    int exitCode;
    std::string out, err;
};

// An environment assignment put in front of each command, so that the time pack works with is the
// same in every run. Without it two packs made in different seconds could differ, and the byte
// comparisons below would fail by chance.
const char kEpoch[] = "SOURCE_DATE_EPOCH=1700000000";

// An uncompressed 24-bit BMP of one colour.
std::string bmpPicture(int32_t w, int32_t h) {
    // BMP rows are padded to a multiple of four bytes. For the 90 by 200 cover, 270 bytes of
    // colour become a row of 272, and pixels is 54400.
    const uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) / 4 * 4, pixels = row * static_cast<uint32_t>(h);
    // The pixels start at 54, after a 14-byte file header and a 40-byte info header, so the cover
    // is 54454 bytes long. The fields are written in file order and none may be moved. The fill
    // covers the row padding as well as the colours.
    return "BM" + le32(54 + pixels) + le32(0) + le32(54) + le32(40) + le32(static_cast<uint32_t>(w)) +
           le32(static_cast<uint32_t>(h)) + le16(1) + le16(24) + le32(0) + le32(pixels) + le32(2835) + le32(2835) +
           le32(0) + le32(0) + std::string(pixels, '\x40');
}

// Lists everything below dir by relative path, folders with a closing slash. The result is sorted
// because directory iteration has no fixed order; the sort goes by bytes, so capitals come before
// small letters. A missing dir throws.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// Read-only files and folders included.
void removeTree(const fs::path& dir) {
    // The error_code overloads make a missing folder a quiet no-op, so tests can call this before
    // the folder was ever made.
    std::error_code ec;
    // Rights are added to an entry before the iterator steps on, so a folder the owner could not
    // open is opened up before its contents are visited.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

// Two stubs, an application with Chinese names and a read-only file, the
// pictures, and a self-signed code-signing certificate.
class ReadBackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("onesetup-readback-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        spit(path("stub-x86.exe"), peWithResources(PeArch::x86));
        spit(path("stub-x64.exe"), peWithResources(PeArch::x64));
        spit(path("app.ico"), smallIcon());
        spit(path("cover.bmp"), bmpPicture(90, 200));
        spit(path("license.txt"), "第一行\n“第二行”\n");
        spit(path("app") / "hello.exe", "MZ hello");
        spit(path("app") / "App Config.exe", "MZ config");
        spit(path("app") / "数据" / "说明.txt", "中文内容");
        // In GBK the second byte of this name's first character is 0x5C. Code that treats that
        // byte as a Windows separator would split the name in two, which the listing of unpacked
        // files would show.
        spit(path("app") / "淺.txt", "a GBK trail byte that is a backslash");
        spit(path("app") / "readme.txt", std::string(3000, 'r'));
        // Must come after the file is written. Packing has to turn the missing write permission
        // into the read-only attribute that a later test looks for after unpacking.
        fs::permissions(path("app") / "readme.txt", fs::perms::owner_write, fs::perm_options::remove);
    }
    void TearDown() override { removeTree(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // Called only by the tests that sign. The certificate is self-signed, so cert.pem also serves
    // as the ca_file and as the root that osslsigncode checks against. The command's output goes
    // to a log, which is shown if openssl fails.
    void makeCertificate() {
        const std::string make =
            "cd " + dir_.string() +
            " && openssl req -x509 -utf8 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
            "-subj '/CN=示例发布者/O=Example Ltd' -addext extendedKeyUsage=codeSigning "
            "-addext keyUsage=digitalSignature >openssl.log 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0) << slurp(path("openssl.log"));
    }

    // The command goes through the shell and the arguments are not quoted, so paths given here
    // must hold no spaces; names such as App Config.exe reach the tool through the settings file
    // instead. Each run overwrites the files out and err, which is why both are read before
    // returning.
    ToolRun run(const std::string& args, const std::string& env = kEpoch) {
        std::string cmd = env + " " + std::string(ONESETUP_TOOL) + " " + args + " >" + path("out").string() + " 2>" +
                          path("err").string();
        int status = std::system(cmd.c_str());
        // No real exit code is negative, so -1 cannot be taken for one a test expects.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(path("out")), slurp(path("err"))};
    }

    // `arch` empty: the stub beside the tool that the settings ask for.
    ToolRun packFile(const fs::path& settings, const std::string& output, const std::string& arch) {
        // The output name is placed in the test's folder, while settings is used as given, so that
        // projects in subfolders can be packed too. With arch x86 the command ends in --stub and
        // the path of stub-x86.exe.
        return run("pack " + settings.string() + " -o " + path(output).string() +
                   (arch.empty() ? std::string() : " --stub " + path("stub-" + arch + ".exe").string()));
    }

    // Overwrites setup.toml on each call. The file lies beside app, the pictures and the
    // certificate, which the settings name by relative paths.
    ToolRun pack(const std::string& settings, const std::string& output = "Setup.exe", const std::string& arch = "x86") {
        spit(path("setup.toml"), settings);
        return packFile(path("setup.toml"), output, arch);
    }

    ToolRun unpack(const std::string& installer, const std::string& into) {
        return run("unpack " + path(installer).string() + " " + path(into).string());
    }

    fs::path dir_;
};

// Begins with top-level keys and ends inside a table. In TOML a key belongs to the table header
// above it, so an extra top-level line such as arch must be put in front, while a new table such
// as sign can be appended.
const char kSettings[] = "name = \"示例\"\nfolder = \"app\"\n[run]\nprogram = \"hello.exe\"\n";

// A raw literal, so the backslashes in text and arguments reach the TOML parser as escapes. They
// stand for a tab, a backslash and quotation marks, which unpack has to write out again in a form
// that parses to the same text.
const char kEverySetting[] = R"(name = "示例"
folder = "app"
icon = "app.ico"
cover = "cover.bmp"
processes_to_end = ["hello.exe", "助手.exe"]
help_page = "https://example.com/帮助"
privileges = "admin"
compression = "best"
[agreement]
title = "许可协议"
text_file = "license.txt"
[install]
title = "安装"
text = "请选择\t“位置”\\ \"引号\""
[run]
program = "App Config.exe"
arguments = "--first \"run\""
[shortcut]
target = "数据/说明.txt"
name = "示例程序"
description = "说明"
[version]
product_name = "示例专业版"
product_version = "3.1.4"
file_version = "3.1.4.1592"
company = "示例公司"
description = "安装"
copyright = "© 2026 示例公司"
)";

// Every installer pack makes comes back from unpack as a project that packs
// into the same bytes; a signed one into the bytes it had before signing,
// since no signing settings can be read back. The real stubs beside the
// tool, chosen by the settings alone, as a publisher packs.
TEST_F(ReadBackTest, EveryInstallerPackMakesPacksBackToTheSameBytes) {
    makeCertificate();
    spit(path("ready.zip"), buildZip({folderItem(gbk("示例/")), fileItem(gbk("示例/hello.exe"), "MZ hello", 8)}));
    const std::string sign = "[sign]\ncertificate = \"cert.pem\"\nkey = \"key.pem\"\nca_file = \"cert.pem\"\n";
    struct Case { const char* what; std::string settings; bool init = false; std::string sign; } cases[] = {
        {"what init writes, defaults spelt out", "", true},
        {"only a name and a folder", "name = \"示例\"\nfolder = \"app\"\n"},
        {"every setting", kEverySetting},
        {"every setting, x64", std::string("arch = \"x64\"\n") + kEverySetting},
        {"user privileges, one version, a ready ZIP, x64",
         "arch = \"x64\"\nname = \"示例\"\nzip = \"ready.zip\"\nprivileges = \"user\"\n[install]\ntext = \"欢迎\"\n"
         "[version]\nproduct_version = \"2.5\"\n"},
        {"a shortcut of defaults only", "name = \"示例\"\nfolder = \"app\"\n[shortcut]\ndescription = \"说明\"\n"},
        // The solid stream comes back as the ZIP it holds, which packs into
        // the same stream; a ready ZIP is stored first.
        {"every setting, solid", kEverySetting + std::string("[archive]\nsolid = true\n")},
        {"a ready ZIP, solid, x64", "arch = \"x64\"\nname = \"示例\"\nzip = \"ready.zip\"\n[archive]\nsolid = true\n"},
        {"signed", kSettings, false, sign},
        {"every setting, signed, x64", std::string("arch = \"x64\"\n") + kEverySetting, false, sign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* f : {"Setup.exe", "Unsigned.exe", "Again.exe"}) fs::remove(path(f));
        removeTree(path("project"));
        removeTree(path("new"));
        fs::path settings = path("setup.toml");
        if (c.init) {
            ASSERT_EQ(run("init " + path("new").string()).exitCode, 0);
            settings = path("new") / "onesetup.toml";
        } else {
            spit(settings, c.settings + c.sign);
        }
        ToolRun made = packFile(settings, "Setup.exe", "");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(inspectPeFile(bytes(slurp(path("Setup.exe")))).arch == PeArch::x64,
                  c.settings.find("arch = \"x64\"") != std::string::npos);
        std::string expected = slurp(path("Setup.exe"));
        if (!c.sign.empty()) {
            spit(settings, c.settings);
            ASSERT_EQ(packFile(settings, "Unsigned.exe", "").exitCode, 0);
            ASSERT_NE(slurp(path("Unsigned.exe")), expected) << "the first one is signed";
            expected = slurp(path("Unsigned.exe"));
        }

        ToolRun unpacked = unpack("Setup.exe", "project");
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
        const std::string project = slurp(path("project") / "onesetup.toml");
        ToolRun again = packFile(path("project") / "onesetup.toml", "Again.exe", "");
        ASSERT_EQ(again.exitCode, 0) << again.err << project;
        EXPECT_TRUE(slurp(path("Again.exe")) == expected) << project;
    }
}

// The application above is too small for zstd's strongest level to differ
// from its default, so the round trip above passes whether or not `best`
// comes back. A Windows program (the x64 stub beside the tool) makes the
// levels give different streams: a solid installer packed with
// `compression = "best"` must unpack into a project that packs into those
// same bytes, as a deflated one does.
TEST_F(ReadBackTest, AStrongestSolidInstallerPacksBackToTheSameBytes) {
    fs::copy_file(fs::path(ONESETUP_TOOL).parent_path() / "onesetup-stub-x64.exe", path("app") / "program.exe");
    for (const bool solid : {false, true}) {
        const std::string tag = solid ? "solid" : "zip";
        SCOPED_TRACE(tag);
        const std::string settings = std::string("name = \"示例\"\nfolder = \"app\"\n") +
                                     (solid ? "[archive]\nsolid = true\n" : "");
        ASSERT_EQ(pack(settings, "Normal.exe", "").exitCode, 0);
        ASSERT_EQ(pack("compression = \"best\"\n" + settings, "Best.exe", "").exitCode, 0);
        ASSERT_TRUE(slurp(path("Best.exe")) != slurp(path("Normal.exe"))) << "the levels must differ for this to show";
        removeTree(path("project-" + tag));
        ASSERT_EQ(unpack("Best.exe", "project-" + tag).exitCode, 0);
        ASSERT_EQ(packFile(path("project-" + tag) / "onesetup.toml", "Again.exe", "").exitCode, 0);
        EXPECT_TRUE(slurp(path("Again.exe")) == slurp(path("Best.exe")))
            << slurp(path("project-" + tag) / "onesetup.toml");
    }
}

TEST_F(ReadBackTest, ArchIsASettingThatTheCommandLineMayRepeatButNotContradict) {
    struct Case { std::string line, options, stub; int exitCode; std::string message; const char* arch; } cases[] = {
        {"arch = \"x64\"\n", "", "x64", 0, "", "x64"},
        {"", "--arch x64", "x64", 0, "", "x64"},
        {"arch = \"x64\"\n", "--arch x64", "x64", 0, "", "x64"},
        {"arch = \"x86\"\n", "--arch x64", "x64", 1, "--arch x64 conflicts with arch = \"x86\" in", nullptr},
        {"arch = \"x64\"\n", "", "x86", 1, "is an x86 stub, not an x64 one", nullptr},
        {"arch = \"arm\"\n", "", "x86", 1, "arch: must be \"x86\" or \"x64\"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + c.options);
        fs::remove(path("Setup.exe"));
        spit(path("setup.toml"), c.line + kSettings);
        ToolRun r = run("pack " + path("setup.toml").string() + " -o " + path("Setup.exe").string() + " " + c.options +
                        " --stub " + path("stub-" + c.stub + ".exe").string());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(path("Setup.exe")), c.arch != nullptr);
        if (c.arch) { EXPECT_EQ(inspectPeFile(bytes(slurp(path("Setup.exe")))).arch == PeArch::x64, std::string(c.arch) == "x64"); }
    }
}

// The files come out under the names people and pack read on Linux, with
// the attributes the archive gives them, and pack from the folder again.
TEST_F(ReadBackTest, UnpackedFilesHaveUtf8NamesAndPackFromTheirFolder) {
    ASSERT_EQ(pack(kSettings).exitCode, 0);
    ToolRun r = unpack("Setup.exe", "project");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path files = path("project") / "files" / "示例";
    EXPECT_EQ(slurp(files / "数据" / "说明.txt"), "中文内容");
    EXPECT_EQ(slurp(files / "淺.txt"), "a GBK trail byte that is a backslash");
    // The full list, so a stray extra file fails the test as surely as a missing one.
    EXPECT_EQ(namesIn(path("project") / "files"),
              (std::vector<std::string>{"示例/", "示例/App Config.exe", "示例/hello.exe", "示例/readme.txt", "示例/数据/",
                                        "示例/数据/说明.txt", "示例/淺.txt"}));
    struct stat st;
    ASSERT_EQ(::stat((files / "readme.txt").c_str(), &st), 0);
    // The mask covers the write bits of owner, group and others; none may be set.
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only comes back";

    std::string settings = slurp(path("project") / "onesetup.toml");
    EXPECT_NE(settings.find("folder = \"files/示例\""), std::string::npos) << settings;
    // The text replaced is exactly 15 characters long, so a change to it needs a new count. If
    // unpack stopped writing it, replace would throw and the test would fail.
    settings.replace(settings.find("zip = \"app.zip\""), 15, "folder = \"files/示例\"");
    spit(path("project") / "onesetup.toml", settings);
    ToolRun again = packFile(path("project") / "onesetup.toml", "Again.exe", "x86");
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // Reads the archive inside an installer as pairs of name and low attribute byte, where ZIP
    // keeps the DOS flags such as read-only. The pairs stay in archive order, so a changed order
    // of entries counts as a difference too.
    auto entries = [&](const std::string& installer) {
        ConfigLoad load = loadInstallerConfig(inspectPeFile(bytes(slurp(path(installer)))).payload);
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const tools::ZipLayoutEntry& e : tools::readZipLayout(load.config.archive).entries)
            out.emplace_back(e.name, e.externalAttributes & 0xFF);
        return out;
    };
    EXPECT_EQ(entries("Again.exe"), entries("Setup.exe"));
}

// Whatever the folder holds, unpack writes nothing into it: no file of the
// publisher's is replaced, no old file mixed with the installer's.
TEST_F(ReadBackTest, UnpackRefusesAFolderThatIsNotEmpty) {
    ASSERT_EQ(pack(kSettings).exitCode, 0);
    // The third field is what the refusal names: the entry at the top of the folder, so for
    // files/示例/old.txt it is files.
    struct Case { const char* what; std::string file, named; } cases[] = {
        {"the settings", "onesetup.toml", "onesetup.toml"},
        {"the archive", "app.zip", "app.zip"},
        {"a text", "install.txt", "install.txt"},
        {"the icon", "app.ico", "app.ico"},
        {"an old file of the application", "files/示例/old.txt", "files"},
        {"a file unpack would not write", "notes.md", "notes.md"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeTree(path("project"));
        spit(path("project") / c.file, "mine");
        ToolRun r = unpack("Setup.exe", "project");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("is not empty (it holds " + c.named + ")"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(path("project") / c.file), "mine");
        // Each slash in the name stands for one parent folder, and the file adds one more:
        // notes.md gives 1, files/示例/old.txt gives 3. A higher count means unpack wrote something.
        EXPECT_EQ(namesIn(path("project")).size(), std::count(c.file.begin(), c.file.end(), '/') + 1u);
    }
    removeTree(path("project"));
    fs::create_directories(path("project"));
    EXPECT_EQ(unpack("Setup.exe", "project").exitCode, 0) << "an empty folder takes the project";
}

// A link that leads nowhere, as the folder or on the way to it, is the
// publisher's: unpack neither takes it for a missing folder to make nor
// removes it when it gives up.
TEST_F(ReadBackTest, UnpackLeavesALinkToNothingAlone) {
    ASSERT_EQ(pack(kSettings).exitCode, 0);
    fs::create_symlink(path("nowhere") / "deeper", path("link"));
    for (const char* into : {"link", "link/project"}) {
        SCOPED_TRACE(into);
        ToolRun r = unpack("Setup.exe", into);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(std::string(into) == "link" ? "is a link to nothing" : "cannot create"), std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::is_symlink(path("link")));
        EXPECT_EQ(fs::read_symlink(path("link")), path("nowhere") / "deeper");
        EXPECT_FALSE(fs::exists(path("nowhere")));
    }
}

// An installer may come from anyone, and so may its file name: what unpack
// writes of either into the settings' comments stays a comment that pack
// reads, never a line of settings (a signing command pack would run), and
// the project packs back into the same installer.
TEST_F(ReadBackTest, AnInstallersFileNameStaysInItsComment) {
    ASSERT_EQ(pack(kSettings).exitCode, 0);
    auto quoted = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    struct Case { const char* what; std::string name, shown; } cases[] = {
        {"a line break and a signing command", "Setup\nsign.command = [\"touch\", \"pwned\", \"{file}\"]\n#.exe",
         "Setup\\x0Asign.command = [\"touch\", \"pwned\", \"{file}\"]\\x0A#.exe"},
        {"a GBK name", "\xCA\xBE\xC0\xFD.exe", "示例.exe"},
        {"bytes neither UTF-8 nor GBK", "\xFF\xFE.exe", "\\xFF\\xFE.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeTree(path("project"));
        fs::copy_file(path("Setup.exe"), path(c.name), fs::copy_options::overwrite_existing);
        ToolRun u = run("unpack " + quoted(path(c.name).string()) + " " + path("project").string());
        ASSERT_EQ(u.exitCode, 0) << u.err;
        const std::string settings = slurp(path("project") / "onesetup.toml");
        EXPECT_EQ(settings.rfind("# Unpacked from " + c.shown + ". app.zip is", 0), 0u) << settings;
        ToolRun again = packFile(path("project") / "onesetup.toml", "again.exe", "x86");
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.err.find("signing"), std::string::npos) << again.err;
        EXPECT_FALSE(fs::exists(path("project") / "pwned"));
        EXPECT_EQ(slurp(path("again.exe")), slurp(path("Setup.exe")));
        fs::remove(path(c.name));
    }
}

// An unpack that fails leaves no trace, so that the next try meets the same
// problem and not a folder that is no longer empty.
TEST_F(ReadBackTest, AFailedUnpackLeavesNothingBehind) {
    ZipItem damaged = fileItem(gbk("示例/b.txt"), "bbbb");
    damaged.crc = 0x12345678;
    struct Case { const char* what; std::vector<ZipItem> items; const char* why; } cases[] = {
        {"an entry leading out", {folderItem(gbk("示例/")), fileItem(gbk("示例/a.txt"), "a"), fileItem("../evil.txt", "x")},
         "evil.txt"},
        {"damaged data after a file was written", {folderItem(gbk("示例/")), fileItem(gbk("示例/a.txt"), "a"), damaged},
         "示例/b.txt cannot be written: its data is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(path("bad.zip"), buildZip(c.items));
        spit(path("icon.ico"), smallIcon());
        ASSERT_EQ(run("payload -o " + path("p.bin").string() + " --archive " + path("bad.zip").string() +
                      " --icon " + path("icon.ico").string() + " --softwareName 示例 --agreementText 协议")
                      .exitCode,
                  0);
        ASSERT_EQ(run("embed " + path("p.bin").string() + " --stub " + path("stub-x86.exe").string() + " -o " +
                      path("Bad.exe").string())
                      .exitCode,
                  0);
        for (bool existed : {false, true}) {
            removeTree(path("project"));
            if (existed) fs::create_directories(path("project"));
            for (int attempt = 0; attempt < 2; ++attempt) {
                ToolRun r = unpack("Bad.exe", "project");
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("not empty"), std::string::npos) << r.err;
                EXPECT_EQ(fs::exists(path("project")), existed);
                if (existed) { EXPECT_TRUE(fs::is_empty(path("project"))); }
            }
        }
        // The folders it made on the way to a new one go too.
        ToolRun nested = unpack("Bad.exe", "n1/n2/n3");
        EXPECT_EQ(nested.exitCode, 1);
        EXPECT_FALSE(fs::exists(path("n1")));
    }
}

// Ctrl-C, SIGTERM or a closed terminal at any moment of an unpack leaves
// nothing of it, the folders it made included, so that a retry is not
// refused as "not empty".
TEST_F(ReadBackTest, AnInterruptedUnpackLeavesNothing) {
    // Data that does not compress, so that writing it takes a while.
    std::string noise(48u << 20, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : noise) {
        x ^= x << 13; x ^= x >> 7; x ^= x << 17;
        c = static_cast<char>(x);
    }
    spit(path("app") / "big.bin", noise);
    ASSERT_EQ(pack(kSettings).exitCode, 0);
    int interrupted = 0;
    const int delaysMs[] = {30, 120, 250, 400};
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        for (int delay : delaysMs) {
            SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(delay) + " ms");
            removeTree(path("n1"));
            const pid_t tool = ::fork();
            if (tool == 0) {
                ::signal(SIGINT, SIG_DFL);
                ::signal(SIGTERM, SIG_DFL);
                ::signal(SIGHUP, SIG_DFL);
                ::freopen("/dev/null", "w", stderr);
                ::execl(ONESETUP_TOOL, ONESETUP_TOOL, "unpack", path("Setup.exe").c_str(), path("n1/n2/project").c_str(),
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ASSERT_GT(tool, 0);
            ::usleep(delay * 1000);
            ::kill(tool, signal);
            int status = 0;
            ASSERT_EQ(::waitpid(tool, &status, 0), tool);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;  // done before the signal came
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            ++interrupted;
            EXPECT_FALSE(fs::exists(path("n1")));
        }
    EXPECT_GT(interrupted, 0) << "every unpack ended before its signal";
    // Into a folder that was there, only its contents go.
    fs::create_directories(path("mine"));
    const pid_t tool = ::fork();
    if (tool == 0) {
        ::signal(SIGINT, SIG_DFL);
        ::freopen("/dev/null", "w", stderr);
        ::execl(ONESETUP_TOOL, ONESETUP_TOOL, "unpack", path("Setup.exe").c_str(), path("mine").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(120 * 1000);
    ::kill(tool, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    EXPECT_TRUE(fs::is_directory(path("mine")));
    if (WIFSIGNALED(status)) { EXPECT_TRUE(fs::is_empty(path("mine"))); }
}

// An installer whose options record is damaged is not unpacked into a
// project that would silently lack what the record held; on request it is,
// with the loss named.
TEST_F(ReadBackTest, ADamagedOptionsRecordIsNotUnpackedSilently) {
    // A solid archive is still told by its first bytes, without the record
    // that says so, and given back as the ZIP it decodes to.
    for (const bool solid : {false, true}) {
        const std::string tag = solid ? "solid" : "zip";
        ASSERT_EQ(pack(std::string(kSettings) + "[unattended]\nallowed = true\n[uninstall]\nenabled = true\n" +
                       (solid ? "[archive]\nsolid = true\n" : ""))
                      .exitCode,
                  0)
            << slurp(path("err"));
        std::string damaged = slurp(path("Setup.exe"));
        const std::size_t record = damaged.find("OSOP");
        ASSERT_NE(record, std::string::npos);
        damaged[record + 30] ^= 1;
        spit(path("Damaged.exe"), damaged);
        EXPECT_EQ(run("inspect " + path("Damaged.exe").string()).exitCode, 7) << tag;

        const fs::path project = path("project-" + tag);
        ToolRun refused = unpack("Damaged.exe", "project-" + tag);
        EXPECT_EQ(refused.exitCode, 1) << tag;
        EXPECT_NE(refused.err.find("the installer's options record is damaged"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--without-options"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(project)) << tag;

        ToolRun anyway = run("unpack " + path("Damaged.exe").string() + " " + project.string() + " --without-options");
        EXPECT_EQ(anyway.exitCode, 0) << tag << anyway.err;
        EXPECT_NE(anyway.err.find("warning: the installer's options record is damaged"), std::string::npos) << anyway.err;
        EXPECT_NE(anyway.err.find("[uninstall]"), std::string::npos) << anyway.err;
        EXPECT_TRUE(fs::exists(project / "onesetup.toml")) << tag;
        EXPECT_EQ(slurp(project / "onesetup.toml").find("solid = true") != std::string::npos, solid) << tag;
        EXPECT_EQ(slurp(project / "app.zip").substr(0, 2), "PK") << tag;
    }
}

// An installer of payload and embed carries the stub's own version
// resource ("0.1.0 (commit)"), which is no version a publisher's settings
// can name: its project packs.
TEST_F(ReadBackTest, AnInstallerOfPayloadAndEmbedUnpacksIntoSettingsThatPack) {
    spit(path("ready.zip"), buildZip({folderItem(gbk("示例/")), fileItem(gbk("示例/hello.exe"), "MZ hello", 8)}));
    ASSERT_EQ(run("payload -o " + path("p.bin").string() + " --archive " + path("ready.zip").string() +
                  " --softwareName 示例")
                  .exitCode,
              0);
    ToolRun embedded = run("embed " + path("p.bin").string() + " -o " + path("Embedded.exe").string());
    ASSERT_EQ(embedded.exitCode, 0) << embedded.err;
    ToolRun unpacked = unpack("Embedded.exe", "project");
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    ToolRun again = packFile(path("project") / "onesetup.toml", "Again.exe", "");
    ASSERT_EQ(again.exitCode, 0) << again.err << slurp(path("project") / "onesetup.toml");
    EXPECT_TRUE(inspectPeFile(bytes(slurp(path("Again.exe")))).payload.toString() ==
                inspectPeFile(bytes(slurp(path("Embedded.exe")))).payload.toString());
}

// A disk too small for the project is named before anything is written;
// one that fills up on the way is named as full.
TEST_F(ReadBackTest, UnpackSaysWhenTheDiskIsFull) {
    const fs::path small = path("small");
    fs::create_directories(small);
    if (std::system(("mount -t tmpfs -o size=1m tmpfs " + small.string() + " 2>/dev/null").c_str()) != 0)
        ONESETUP_CANNOT_RUN("cannot mount a small file system here (the test runs as root)");
    struct Unmount {
        fs::path at;
        ~Unmount() { std::system(("umount " + at.string()).c_str()); }
    } unmount{small};
    std::string noise(3u << 20, '\0');
    uint64_t x = 88172645463325252ull;
    for (char& c : noise) {
        x ^= x << 13; x ^= x >> 7; x ^= x << 17;
        c = static_cast<char>(x);
    }
    spit(path("app") / "big.bin", noise);
    ASSERT_EQ(pack(kSettings, "Big.exe").exitCode, 0);
    fs::remove(path("app") / "big.bin");
    // Small files each take a page of the file system: the sizes fit, the pages do not.
    for (int i = 0; i < 400; ++i) spit(path("app") / "many" / ("f" + std::to_string(i) + ".txt"), std::string(100, 'x'));
    ASSERT_EQ(pack(kSettings, "Many.exe").exitCode, 0);
    struct Case { const char* installer; const char* message; } cases[] = {
        {"Big.exe", " MB free; the project takes 7 MB"},
        {"Many.exe", " is full ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installer);
        ToolRun r = run("unpack " + path(c.installer).string() + " " + (small / "project").string());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(small / "project"));
    }
}

// inspect checks the signature against the file's bytes, as a verifier
// would: any changed byte it covers, or a cut, breaks it; the checksum, which
// it leaves out, does not.
TEST_F(ReadBackTest, InspectSaysWhenTheSignatureDoesNotMatch) {
    makeCertificate();
    ASSERT_EQ(pack(std::string(kSettings) + "[sign]\ncertificate = \"cert.pem\"\nkey = \"key.pem\"\nca_file = \"cert.pem\"\n")
                  .exitCode,
              0);
    const std::string signedFile = slurp(path("Setup.exe"));
    const ByteString view = bytes(signedFile);
    const PeFileInfo info = inspectPeFile(view);
    ASSERT_TRUE(info.error.empty());
    // The payload points into the buffer behind view, so subtracting the two pointers gives its
    // offset in the file.
    const std::size_t payloadAt = static_cast<std::size_t>(info.payload.data() - view.data());
    const std::size_t afterPayload = payloadAt + static_cast<std::size_t>(info.payload.size());
    // A PE file keeps the offset of its PE header at 0x3C.
    const std::size_t peHeader = readLe32(view.data() + 0x3C);
    // The search works only while this small file lies uncompressed in the archive; the check
    // below catches it if that changes.
    const std::size_t archiveAt = signedFile.find("MZ hello");
    ASSERT_NE(archiveAt, std::string::npos);
    // The signer's own signature closes the PKCS#7 structure, which ends
    // where its DER length says.
    const std::size_t table = readLe32(view.data() + peHeader + 24 + 96 + 8 * 4);
    // The table offset comes from data directory entry 4: 24 bytes of signature and file header,
    // 96 of the PE32 optional header, which fits the x86 stub used here, then four entries of 8
    // bytes. An 8-byte certificate header precedes the DER data, whose first byte marks a
    // sequence.
    ASSERT_EQ(static_cast<unsigned char>(signedFile[table + 8]), 0x30);
    // 0x82 says that the length follows in two bytes, which the next step relies on.
    ASSERT_EQ(static_cast<unsigned char>(signedFile[table + 9]), 0x82);
    // The 12 is the 8-byte certificate header plus 4 bytes of tag and length. Length bytes 05 DC,
    // high byte first, mean 1500, so the end would be table + 1512. Counting from the file's end
    // instead could land in alignment padding.
    const std::size_t signatureEnd = table + 12 + (static_cast<unsigned char>(signedFile[table + 10]) << 8 |
                                                   static_cast<unsigned char>(signedFile[table + 11]));
    // Works on a copy, so each case starts from the intact file. Flipping one bit always changes
    // the byte, whatever its value was.
    auto flipped = [&](std::size_t at) {
        std::string s = signedFile;
        s[at] ^= 0x20;
        return s;
    };
    // A broken signature alone gives exit code 6. A changed archive byte gives 2, though the
    // signature is still reported as not matching. The offsets are PE header fields: 8 is the link
    // time, 24 + 64 the checksum. Ten bytes before signatureEnd falls inside the 256-byte RSA
    // signature. Where osslsigncodeAgrees is false, the second opinion is skipped.
    struct Case { const char* what; std::string bytes; int exitCode; const char* signature; bool osslsigncodeAgrees; } cases[] = {
        {"as signed", signedFile, 0, "matches", true},
        {"the checksum, which the digest leaves out", flipped(peHeader + 24 + 64), 0, "matches", false},
        {"the link time in the header", flipped(peHeader + 8), 6, "does not match", true},
        {"a byte of padding after the payload", flipped(afterPayload + 3), 6, "does not match", true},
        {"a byte of the archive", flipped(archiveAt), 2, "does not match", true},
        {"a byte of the signer's signature", flipped(signatureEnd - 10), 6, "does not match", true},
        {"cut short by 100 bytes", signedFile.substr(0, signedFile.size() - 100), 6, "unreadable", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(path("Altered.exe"), c.bytes);
        ToolRun r = run("inspect --json " + path("Altered.exe").string());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("\"signature\": \"") + c.signature + "\""), std::string::npos) << r.out;
        if (!c.osslsigncodeAgrees) continue;
        const std::string verify = "osslsigncode verify -CAfile " + path("cert.pem").string() + " -in " +
                                   path("Altered.exe").string() + " >/dev/null 2>&1";
        // Only success or failure is compared, since the two tools have different exit codes.
        // osslsigncode must be installed: without it the shell reports failure and the case with
        // the intact file fails here.
        EXPECT_EQ(std::system(verify.c_str()) == 0, c.exitCode == 0);
    }
    // Relies on the loop's last case, the shortened file, still lying in Altered.exe; a case added
    // after it would break this check.
    ToolRun text = run("inspect " + path("Altered.exe").string());
    EXPECT_NE(text.out.find("signature: unreadable (cut short"), std::string::npos) << text.out;
}

} // namespace
