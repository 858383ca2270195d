// What `pack` makes of a publisher's release settings, read back from the
// installer's own bytes, and what `inspect` and `unpack` read from it.
#include "pack_files.h"
#include "test_support.h"
#include "zip_builder.h"

#include "archive/raw_inflate.h"
#include "install/registration.h"
#include "payload/installer_options.h"
#include "payload/pe_resources.h"
#include "authenticode.h"
#include "version_resource.h"
#include "release_steps.h"
#include "payload/pe_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace onesetup;
using namespace onesetup::test;
namespace fs = std::filesystem;

namespace {

// Reads the file again on each call, so a caller that repacks to the same name gets the payload of
// the file as it now stands on disk.
ByteString payloadOf(const fs::path& installer) {
    return inspectPeFile(bytes(slurp(installer))).payload;
}

// The uninstaller an installer carries, as an installation writes it.
std::string carriedUninstaller(const fs::path& installer) {
    // The uninstaller travels as one entry of the installer's options record, so it is reached in
    // three steps: PE file, options record, decoded options.
    OptionsRead r = readOptionsRecord(inspectPeFile(bytes(slurp(installer))).options);
    const ByteString v = optionsFromEntries(r.entries).uninstallerImage;
    // The packed value starts with four bytes that are stepped over; the rest is raw deflate data,
    // inflated to the size packedUninstallerSize reads from the same value. An installer without
    // the option gives an empty string, which a caller must test for or let fail in a later check.
    return v.empty() ? std::string() : inflateWhole(v.slice(4, v.size() - 4), packedUninstallerSize(v)).toString();
}

// Opens a table of its own, so it can be appended after kSettings. The text is UTF-8 here and is
// expected back as GBK from the uninstaller's options.
const char kUninstall[] = "[uninstall]\nenabled = true\ndone_text = \"已卸载\"\n";

// The outcome of one finished run of the tool. exitCode is -1 when the shell did not end by a
// normal exit, a value that matches no exit code expected in these tests.
struct ToolRun {
    int exitCode;
    std::string out, err;
};

// Ends inside the [run] table. In TOML a top-level key must therefore be put in front of this
// text, as the privileges and cover lines are, while anything appended has to open its own table:
// "privileges" added at the end would be read as run.privileges.
const char kSettings[] = "name = \"示例\"\nfolder = \"app\"\n[run]\nprogram = \"hello.exe\"\n";

// Gives each test a folder of its own with a stub, a small application folder and helpers that run
// the real tool through the shell and collect what it printed.
class ReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name together keep tests apart when a runner starts
        // several of them at once in separate processes.
        dir_ = fs::temp_directory_path() / ("onesetup-release-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed never reached TearDown, and process ids are reused, so a folder of
        // this name may still be there. Tests that check for the absence of Setup.exe need an
        // empty start.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The default stub is a 32-bit image with resources. Tests that need a stub pack must
        // refuse overwrite this same file, since pack() passes its path each time.
        spit(dir_ / "stub.exe", peWithResources(PeArch::x86));
        spit(dir_ / "app" / "hello.exe", "MZ hello");
        // A Chinese folder and file name with GBK content: names have to survive packing and
        // unpacking as text, while the content has to come back byte for byte.
        spit(dir_ / "app" / "数据" / "说明.txt", gbk("中文内容"));
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // Builds one shell line, with env placed unquoted before the tool. That lets a caller pass
    // "NAME=value", or a whole prefix such as "cd folder && NAME=value". Nothing is quoted, so a
    // path with a blank in args would split into two arguments. The redirections name absolute
    // paths and so still land in the test's folder after a cd.
    ToolRun run(const std::string& args, const std::string& env = "") {
        std::string cmd = env + " " + std::string(ONESETUP_TOOL) + " " + args + " >" + path("out").string() + " 2>" +
                          path("err").string();
        int status = std::system(cmd.c_str());
        // Both streams are read into the result here because the next run writes over the same two
        // files; an earlier ToolRun stays valid after later runs.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(path("out")), slurp(path("err"))};
    }

    // Writes the settings to setup.toml, replacing those of the previous call, and packs with
    // absolute paths. An output left by an earlier call is not removed first, so a loop that must
    // prove a fresh file was made has to remove it itself.
    ToolRun pack(const std::string& settings, const std::string& output = "Setup.exe", const std::string& env = "") {
        spit(path("setup.toml"), settings);
        return run("pack " + path("setup.toml").string() + " -o " + path(output).string() + " --stub " +
                       path("stub.exe").string(),
                   env);
    }

    fs::path dir_;
};

// The level is checked twice, once from the manifest inside the packed bytes and once in inspect's
// words, so a fault in the printing can be told from one in the packing.
TEST_F(ReleaseTest, PrivilegesSetTheManifestsLevelAndInspectShowsIt) {
    // The first two cases expect the same level: leaving the setting out must mean the same as
    // "highest".
    struct Case { std::string line; ExecutionLevel level; } cases[] = {
        {"", ExecutionLevel::highestAvailable},
        {"privileges = \"highest\"\n", ExecutionLevel::highestAvailable},
        {"privileges = \"admin\"\n", ExecutionLevel::requireAdministrator},
        {"privileges = \"user\"\n", ExecutionLevel::asInvoker},
    };
    for (const Case& c : cases) {
        // The line goes in front of kSettings to stay a top-level key. Setup.exe is not removed
        // between cases, so this also relies on pack replacing an existing output; a stale file
        // would show the previous case's level.
        ToolRun r = pack(c.line + kSettings);
        ASSERT_EQ(r.exitCode, 0) << c.line << r.err;
        LevelRead level = readExecutionLevel(bytes(slurp(path("Setup.exe"))));
        ASSERT_TRUE(level.found) << c.line << level.error;
        EXPECT_EQ(level.level, c.level) << c.line;
        ToolRun inspect = run("inspect " + path("Setup.exe").string());
        EXPECT_EQ(inspect.exitCode, 0) << inspect.err;
        EXPECT_NE(inspect.out.find(std::string("execution level: ") + executionLevelName(c.level) + "\n"),
                  std::string::npos)
            << inspect.out;
    }
}

TEST_F(ReleaseTest, AStubOrSettingWithoutAPlaceForTheLevelIsRefused) {
    // The word is not one of the three accepted values, so the message has to name the setting and
    // say what it must be.
    ToolRun bad = pack(std::string("privileges = \"root\"\n") + kSettings);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("privileges: must be"), std::string::npos) << bad.err;

    // This manifest has no slot for an execution level. The settings do not mention privileges at
    // all, yet pack must still fail, because the default level needs the slot too.
    spit(path("stub.exe"), peWithResources(PeArch::x86, "<assembly/>"));
    ToolRun noSlot = pack(kSettings);
    EXPECT_EQ(noSlot.exitCode, 1);
    EXPECT_NE(noSlot.err.find("privileges"), std::string::npos) << noSlot.err;
    // Covers both runs above, since neither of them may have written the output.
    EXPECT_FALSE(fs::exists(path("Setup.exe")));
}

TEST_F(ReleaseTest, VersionInformationLandsInTheVersionResource) {
    using Strings = std::map<std::string, std::string>;
    // The first case has no [version] table: names come from the product's name, no version
    // strings appear and the numbers are zero. The second gives product_version alone, and
    // file_version takes its value, so "2.5" appears in both strings and becomes 2, 5, 0, 0 in
    // both numbers. The third sets all six, and a product version of three parts is padded:
    // "3.1.4" gives 3, 1, 4, 0.
    struct Case { std::string table; Strings strings; std::vector<uint16_t> file, product; } cases[] = {
        {"", {{"ProductName", "示例"}, {"FileDescription", "示例 安装程序"}}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"[version]\nproduct_version = \"2.5\"\n",
         {{"ProductName", "示例"}, {"FileDescription", "示例 安装程序"}, {"ProductVersion", "2.5"}, {"FileVersion", "2.5"}},
         {2, 5, 0, 0}, {2, 5, 0, 0}},
        {"[version]\nproduct_name = \"示例专业版 😀\"\nproduct_version = \"3.1.4\"\nfile_version = \"3.1.4.1592\"\n"
         "company = \"示例公司\"\ndescription = \"安装\"\ncopyright = \"© 2026 示例公司\"\n",
         {{"ProductName", "示例专业版 😀"}, {"FileDescription", "安装"}, {"ProductVersion", "3.1.4"},
          {"FileVersion", "3.1.4.1592"}, {"CompanyName", "示例公司"}, {"LegalCopyright", "© 2026 示例公司"}},
         {3, 1, 4, 1592}, {3, 1, 4, 0}},
    };
    for (const Case& c : cases) {
        ToolRun r = pack(std::string(kSettings) + c.table);
        ASSERT_EQ(r.exitCode, 0) << c.table << r.err;
        const std::string image = slurp(path("Setup.exe"));
        tools::VersionRead v = tools::readVersionInfo(bytes(image));
        ASSERT_TRUE(v.found) << c.table;
        // Compares the whole map, so a string that should have been left out fails the test as
        // surely as a wrong one.
        EXPECT_EQ(v.strings, c.strings) << c.table;
        // The resource holds the versions a second time as four 16-bit numbers, apart from the
        // strings; the two forms can disagree, so each is checked.
        EXPECT_EQ(std::vector<uint16_t>(v.fileVersion, v.fileVersion + 4), c.file) << c.table;
        EXPECT_EQ(std::vector<uint16_t>(v.productVersion, v.productVersion + 4), c.product) << c.table;
        // Writing the version resource must not cost the installer its payload, which has to be
        // found in the same bytes.
        EXPECT_EQ(inspectPeFile(bytes(image)).payload.size() > 0, true);
    }
}

TEST_F(ReleaseTest, VersionInformationThatDoesNotFitIsRefused) {
    // The limits from each side: a part that is no number, five parts where four fit, 70000 where
    // a 16-bit part ends at 65535, a text too long for the room in the stub, and a key that is not
    // known.
    struct Case { std::string table; const char* error; } cases[] = {
        {"[version]\nfile_version = \"1.2.x\"\n", "version.file_version: 1.2.x is not"},
        {"[version]\nproduct_version = \"1.2.3.4.5\"\n", "version.product_version"},
        {"[version]\nproduct_version = \"70000\"\n", "version.product_version"},
        {"[version]\ncopyright = \"" + std::string(3000, 'c') + "\"\n", "the stub has room for"},
        {"[version]\nvendor = \"x\"\n", "version.vendor: unknown setting"},
    };
    for (const Case& c : cases) {
        ToolRun r = pack(std::string(kSettings) + c.table);
        EXPECT_EQ(r.exitCode, 1) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // The folder starts without a Setup.exe and no case may write one, so no removal is needed
        // between cases.
        EXPECT_FALSE(fs::exists(path("Setup.exe")));
    }
}

// A self-signed code-signing certificate, as a PEM pair and as PKCS#12
// under the password "s3cret".
class SigningTest : public ReleaseTest {
protected:
    // The fixture of the base class has to be set up first, because the key and certificates are
    // created inside its folder. That folder is removed again by the inherited TearDown.
    void SetUp() override {
        ReleaseTest::SetUp();
        const std::string d = dir_.string();
        // The certificate is self-signed, so cert.pem serves both as the signer's certificate and
        // as the ca_file that makes it trusted. The second openssl call appends to the log, which
        // keeps the output of both for the failure message.
        const std::string make =
            "cd " + d + " && openssl req -x509 -utf8 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
            "-subj '/CN=示例发布者/O=Example Ltd' -addext extendedKeyUsage=codeSigning "
            "-addext keyUsage=digitalSignature >openssl.log 2>&1 && "
            "openssl pkcs12 -export -inkey key.pem -in cert.pem -out cert.p12 -passout pass:s3cret >>openssl.log 2>&1";
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so a machine without a
        // working openssl reports this log and not a row of confusing signing errors.
        ASSERT_EQ(std::system(make.c_str()), 0) << slurp(path("openssl.log"));
    }

    // Collects the installer and also whatever is named after it, such as the "Setup.exe.x" a
    // signing command writes. A success must leave exactly one name and a refusal none. Directory
    // order is unspecified, which does not matter for lists of at most one expected name.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            std::string n = e.path().filename().string();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            if (n.rfind("Setup.exe", 0) == 0) names.push_back(n);
        }
        return names;
    }
};

TEST_F(SigningTest, TheSignedInstallerVerifiesNamesItsSignerAndKeepsItsPayload) {
    // An unsigned installer from the same settings is the yardstick for the payload. Its name does
    // not begin with Setup.exe, so leftovers() does not count it.
    ASSERT_EQ(pack(kSettings, "Unsigned.exe").exitCode, 0);
    // Three ways to name a signer: a PKCS#12 file with its password taken from the environment, a
    // PEM pair that needs no password, and a command. With "sh -c" the arguments after the script
    // start at $0, so there $0 is the password and $1 the file.
    struct Case { std::string table, env; } cases[] = {
        {"[sign]\npkcs12 = \"cert.p12\"\npassword_env = \"RELEASE_PW\"\nca_file = \"cert.pem\"\n", "RELEASE_PW=s3cret"},
        {"[sign]\ncertificate = \"cert.pem\"\nkey = \"key.pem\"\nca_file = \"cert.pem\"\n", ""},
        // A command of one's own signs the file in place, as signtool does.
        {R"([sign]
command = ["sh", "-c", "osslsigncode sign -pkcs12 cert.p12 -pass \"$0\" -in \"$1\" -out \"$1.x\" && mv \"$1.x\" \"$1\"",
           "{password}", "{file}"]
password_env = "RELEASE_PW"
ca_file = "cert.pem"
)", "RELEASE_PW=s3cret"},
    };
    for (const Case& c : cases) {
        // Without this a case that wrote nothing could pass on the installer signed in the case
        // before.
        fs::remove(path("Setup.exe"));
        ToolRun r = pack(kSettings + c.table, "Setup.exe", "cd " + dir_.string() + " && " + c.env);
        ASSERT_EQ(r.exitCode, 0) << c.table << r.err;
        EXPECT_EQ(leftovers(), std::vector<std::string>{"Setup.exe"}) << c.table;
        // The signature is verified by osslsigncode itself, independently of the check pack makes
        // before it lets the file appear.
        const std::string verify = "osslsigncode verify -CAfile " + path("cert.pem").string() + " -in " +
                                   path("Setup.exe").string() + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(verify.c_str()), 0) << c.table;
        // Signing may add to the file but must leave the payload equal to that of the unsigned
        // installer.
        EXPECT_EQ(str(payloadOf(path("Setup.exe"))), str(payloadOf(path("Unsigned.exe")))) << c.table;

        ToolRun inspect = run("inspect " + path("Setup.exe").string());
        EXPECT_EQ(inspect.exitCode, 0) << inspect.err;
        EXPECT_NE(inspect.out.find("status: ok\n"), std::string::npos) << inspect.out;
        EXPECT_NE(inspect.out.find("signature: signed by CN=示例发布者,O=Example Ltd\n"), std::string::npos)
            << inspect.out;
    }
    // The opposite case: without a signature the JSON must say so with false and null, not leave
    // the fields out.
    ToolRun unsignedInspect = run("inspect --json " + path("Unsigned.exe").string());
    EXPECT_NE(unsignedInspect.out.find("\"signed\": false, \"signer\": null"), std::string::npos) << unsignedInspect.out;
}

// A signed installer carries an uninstaller signed by the same signing: a
// certificate or a command of one's own, which signs {file} in place.
TEST_F(SigningTest, TheUninstallerIsSignedLikeTheInstaller) {
    // Both kinds of signing have to reach the uninstaller as well, which is signed as a file of
    // its own before it is carried in the installer.
    struct Case { std::string table, env; } cases[] = {
        {"[sign]\ncertificate = \"cert.pem\"\nkey = \"key.pem\"\nca_file = \"cert.pem\"\n", ""},
        {R"([sign]
command = ["sh", "-c", "osslsigncode sign -pkcs12 cert.p12 -pass \"$0\" -in \"$1\" -out \"$1.x\" && mv \"$1.x\" \"$1\"",
           "{password}", "{file}"]
password_env = "RELEASE_PW"
ca_file = "cert.pem"
)", "RELEASE_PW=s3cret"},
    };
    for (const Case& c : cases) {
        fs::remove(path("Setup.exe"));
        ToolRun r = pack(std::string(kSettings) + kUninstall + c.table, "Setup.exe", "cd " + dir_.string() + " && " + c.env);
        ASSERT_EQ(r.exitCode, 0) << c.table << r.err;
        // Exactly one name may remain: a working copy of the uninstaller left under the
        // installer's name would show up here.
        EXPECT_EQ(leftovers(), std::vector<std::string>{"Setup.exe"}) << c.table << ": no uninstaller left beside it";
        const std::string uninstaller = carriedUninstaller(path("Setup.exe"));
        // The uninstaller exists only in packed form, so it is written out for osslsigncode to
        // read. The file's name keeps it out of leftovers() in the next round.
        spit(path("uninstall.exe"), uninstaller);
        const std::string verify = "osslsigncode verify -CAfile " + path("cert.pem").string() + " -in " +
                                   path("uninstall.exe").string() + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(verify.c_str()), 0) << c.table;
        // Signing changed the uninstaller's bytes, so its options are read back from the signed
        // image to see that it would still start as an uninstaller.
        EXPECT_TRUE(optionsFromEntries(readOptionsRecord(inspectPeFile(bytes(uninstaller)).options).entries).uninstallerMode);
        ToolRun inspect = run("inspect " + path("Setup.exe").string());
        // The size in the expected line is that of the signed uninstaller after inflating, not of
        // the packed value in the options. The two lines are matched together, so the installer's
        // signer and the uninstaller's must both be right and stand next to each other.
        EXPECT_NE(inspect.out.find("signature: signed by CN=示例发布者,O=Example Ltd\nuninstaller: " +
                                   std::to_string(uninstaller.size()) + " bytes, signed by CN=示例发布者,O=Example Ltd\n"),
                  std::string::npos)
            << inspect.out;
        // "matches" is expected although the carried uninstaller has a signature that pack's own
        // bytes lacked: the added signature must not count as a difference.
        ToolRun json = run("inspect --json " + path("Setup.exe").string());
        EXPECT_NE(json.out.find("\"uninstaller\": \"matches\", \"uninstaller_signer\": \"CN=示例发布者,O=Example Ltd\""),
                  std::string::npos)
            << json.out;
    }
}

// A signing command that changes more than it signs (here a byte of the DOS
// stub's text, before signing) makes no installer: the uninstaller must be
// pack's bytes with a signature added, nothing else.
TEST_F(SigningTest, AnUninstallerChangedBeyondItsSignatureIsRefused) {
    // The "-" fills $0, so here the file is $1. The dd call replaces the single byte at offset 78,
    // and conv=notrunc keeps the rest of the file. The changed file is then signed correctly with
    // a trusted certificate, so a check of the signature alone would accept it.
    const std::string table = R"([sign]
command = ["sh", "-c", "printf Z | dd of=\"$1\" bs=1 seek=78 conv=notrunc 2>/dev/null && osslsigncode sign -pkcs12 cert.p12 -pass s3cret -in \"$1\" -out \"$1.x\" && mv \"$1.x\" \"$1\"", "-", "{file}"]
ca_file = "cert.pem"
)";
    ToolRun r = pack(std::string(kSettings) + kUninstall + table, "Setup.exe", "cd " + dir_.string() + " && ");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The message speaks of the uninstaller although the same command would alter the installer
    // too: the uninstaller is signed and compared first.
    EXPECT_NE(r.err.find("sign: what sh left is not the uninstaller pack made with a signature added"), std::string::npos) << r.err;
    EXPECT_TRUE(leftovers().empty());
}

// Whatever goes wrong, no installer appears under the output's name, and
// nothing half-made is left beside it.
TEST_F(SigningTest, AFailedSigningLeavesNoInstaller) {
    // Leaves ca_file out so that each case can add it or not. Without it the self-signed
    // certificate has no trusted root and the signature cannot verify.
    const std::string p12 = "[sign]\npkcs12 = \"cert.p12\"\npassword_env = \"RELEASE_PW\"\n";
    // The failures come from different stages: settings that are refused outright, a password that
    // is unset or wrong, a command that fails, and commands that succeed without a signature that
    // verifies. "true" is the telling one, as it exits 0 and leaves the file unsigned, so an exit
    // code of 0 alone must not be believed.
    struct Case { std::string table, env, error; } cases[] = {
        {p12 + "ca_file = \"cert.pem\"\n", "", "the environment variable RELEASE_PW is not set"},
        {p12 + "ca_file = \"cert.pem\"\n", "RELEASE_PW=wrong", "osslsigncode failed"},
        {p12, "RELEASE_PW=s3cret", "the signature does not verify"},
        {"[sign]\ncommand = [\"false\", \"{file}\"]\n", "", "sign: false failed (exit 1)"},
        {"[sign]\ncommand = [\"true\", \"{file}\"]\n", "", "the signature does not verify"},
        {p12 + "password = \"s3cret\"\n", "", "sign.password: unknown setting"},
        {"[sign]\npassword_env = \"X\"\n", "", "sign: give one of"},
        {"[sign]\ncommand = [\"signtool\", \"sign\"]\n", "", "must name the file to sign as {file}"},
        {p12 + "timestamp = \"ftp://ts.example\"\n", "", "sign.timestamp: ftp://ts.example is not"},
    };
    for (const Case& c : cases) {
        // env -u drops a RELEASE_PW the developer's or CI's environment may hold, which would
        // spoil the case that expects it unset. An assignment in c.env comes after it and sets the
        // variable again; with an empty c.env the tool simply follows.
        ToolRun r = pack(kSettings + c.table, "Setup.exe", "cd " + dir_.string() + " && env -u RELEASE_PW " + c.env);
        EXPECT_EQ(r.exitCode, 1) << c.table;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.table << r.err;
        EXPECT_TRUE(leftovers().empty()) << c.table;
    }
}

// The signing's own files are named relative to the settings file, and so
// the command runs in its folder, wherever pack is started from.
TEST_F(SigningTest, TheCommandRunsInTheSettingsFilesFolder) {
    fs::create_directories(path("elsewhere"));
    // Both cert.p12 and where.txt are relative names. From the folder pack was started in the
    // certificate would not be found, so the signing succeeds only when the command runs beside
    // setup.toml.
    const std::string table = R"([sign]
command = ["sh", "-c", "pwd > where.txt && osslsigncode sign -pkcs12 cert.p12 -pass s3cret -in \"$0\" -out \"$0.x\" && mv \"$0.x\" \"$0\"", "{file}"]
ca_file = "cert.pem"
)";
    ToolRun r = pack(kSettings + table, "Setup.exe", "cd " + path("elsewhere").string() + " &&");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // pwd ends its line with a newline, hence the one added to the expected text.
    EXPECT_EQ(slurp(path("where.txt")), dir_.string() + "\n");
    // The progress line belongs on stderr and names the output in full, together with the program
    // that signs.
    EXPECT_NE(r.err.find("signing " + path("Setup.exe").string() + " with sh...\n"), std::string::npos) << r.err;
}

// The layout of a CI job: pack started from the repository's root with a
// relative output, the settings one folder down. Whatever folder the signer
// runs in, the files it is handed are found.
TEST_F(SigningTest, SignsInTheReleasePipelinesLayout) {
    fs::create_directories(path("installer"));
    fs::create_directories(path("dist"));
    // The certificates are reached with "../" because these names count from installer/, where the
    // settings lie. The output in dist/ is given relative to the folder above, so the two kinds of
    // relative name must not be resolved against the same folder.
    struct Case { std::string table, env; } cases[] = {
        {"[sign]\npkcs12 = \"../cert.p12\"\npassword_env = \"RELEASE_PW\"\nca_file = \"../cert.pem\"\n", "RELEASE_PW=s3cret"},
        {R"([sign]
command = ["sh", "-c", "osslsigncode sign -pkcs12 ../cert.p12 -pass s3cret -in \"$0\" -out \"$0.x\" && mv \"$0.x\" \"$0\"", "{file}"]
ca_file = "../cert.pem"
)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        fs::remove(path("dist/MyApp-setup.exe"));
        // The application folder is also named from the settings file's place: "../app" from
        // installer/ is the app folder the fixture made.
        spit(path("installer/onesetup.toml"), "name = \"示例\"\nfolder = \"../app\"\n[run]\nprogram = \"hello.exe\"\n" + c.table);
        // Calls run() and not pack(), as pack() would turn every name into an absolute path and so
        // hide what is being tested.
        ToolRun r = run("pack installer/onesetup.toml -o dist/MyApp-setup.exe --stub stub.exe",
                        "cd " + dir_.string() + " && " + c.env);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ToolRun inspect = run("inspect dist/MyApp-setup.exe", "cd " + dir_.string() + " &&");
        EXPECT_EQ(inspect.exitCode, 0) << inspect.out;
        EXPECT_NE(inspect.out.find("signature: signed by CN=示例发布者"), std::string::npos) << inspect.out;
        std::vector<std::string> inDist;
        // leftovers() looks only in the test's main folder, so the output folder is listed here;
        // it must hold the installer and no working file.
        for (const auto& e : fs::directory_iterator(path("dist"))) inDist.push_back(e.path().filename().string());
        EXPECT_EQ(inDist, std::vector<std::string>{"MyApp-setup.exe"});
    }
}

// After signing, the file must be the installer pack made plus a signature:
// a signing step that puts another (signed) program there, or changes the
// installer before signing it, or adds bytes after the signature, is
// refused, and nothing is left.
TEST_F(SigningTest, WhatTheSignerLeftMustBeTheInstallerPlusASignature) {
    // The quotes pass through three readers. In the C++ string they are written as a backslash and
    // a quote, TOML turns that pair into a plain quote, and the shell then uses it to keep the
    // path in one piece.
    const std::string signCommand = "osslsigncode sign -pkcs12 cert.p12 -pass s3cret -in \\\"$0\\\" -out \\\"$0.x\\\" && "
                                    "mv \\\"$0.x\\\" \\\"$0\\\"";
    const std::string table = "[sign]\npkcs12 = \"cert.p12\"\npassword_env = \"RELEASE_PW\"\nca_file = \"cert.pem\"\n";
    // A real installer with a different name, signed with the same trusted certificate. Its
    // signature verifies, so the copy in the first case can be refused only by comparing it with
    // what pack made.
    ASSERT_EQ(pack("name = \"别的\"\nfolder = \"app\"\n" + table, "Other.exe", "cd " + dir_.string() + " && RELEASE_PW=s3cret")
                  .exitCode,
              0);
    // Each script ends with a file at the right place, and each is wrong in another way: a
    // different program, a byte changed before signing, bytes added after signing, and a link.
    // kept.exe may stay behind, since its name does not count as a leftover.
    struct Case { std::string script, error; } cases[] = {
        {"cp Other.exe \\\"$0\\\"", "is not the installer pack made with a signature added (its bytes before the signature"},
        {"printf X | dd of=\\\"$0\\\" bs=1 seek=600 conv=notrunc 2>/dev/null && " + signCommand,
         "is not the installer pack made with a signature added (its bytes before the signature"},
        // osslsigncode's check catches this one on Linux; inspect's reading, below, everywhere.
        {signCommand + " && printf tail >> \\\"$0\\\"", "the signature does not verify"},
        // A link to a file that passes every check now, and can change after.
        {signCommand + " && mv \\\"$0\\\" kept.exe && ln -s \\\"$PWD/kept.exe\\\" \\\"$0\\\"", "as a link, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ToolRun r = pack(std::string(kSettings) + "[sign]\ncommand = [\"sh\", \"-c\", \"" + c.script + "\", \"{file}\"]\nca_file = \"cert.pem\"\n",
                         "Setup.exe", "cd " + dir_.string() + " &&");
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // A directory listing also shows links, so a link left under the output's name would be
        // caught here.
        EXPECT_TRUE(leftovers().empty());
    }
}

// The release pipeline takes inspect's exit 0 as its check: a signature
// that is not the end of the file is not the file's signature.
TEST_F(SigningTest, InspectRefusesBytesAfterTheSignature) {
    ASSERT_EQ(pack(kSettings + std::string("[sign]\npkcs12 = \"cert.p12\"\npassword_env = \"RELEASE_PW\"\n"
                                           "ca_file = \"cert.pem\"\n"),
                   "Setup.exe", "cd " + dir_.string() + " && RELEASE_PW=s3cret")
                  .exitCode,
              0);
    const std::string signedImage = slurp(path("Setup.exe"));
    // The certificate directory entry, for a table one step shorter than what follows.
    const PeFileInfo info = inspectPeFile(bytes(signedImage));
    // The test below edits header fields by offset, which makes sense only for an image that was
    // read without an error.
    ASSERT_TRUE(info.error.empty());
    // The field at 0x3C holds the offset of the PE signature, little-endian. Two of its four bytes
    // are read, which is enough for a header that begins below 65536.
    const uint32_t coff = static_cast<uint8_t>(signedImage[0x3C]) | static_cast<uint8_t>(signedImage[0x3D]) << 8;
    // From the PE signature: 24 bytes for it and the file header, 96 for the part of a 32-bit
    // optional header before the data directories, then four entries of 8 bytes to reach the
    // certificate table's. With a header at 128 the entry is at 128 + 24 + 96 + 32 = 280. A 64-bit
    // image would need 112 in place of 96.
    const std::size_t entry = coff + 24 + 96 + 8 * 4;  // an x86 stub
    std::string shorter = signedImage;
    uint32_t length = 0;
    // An entry is an offset followed by a size, so the size starts four bytes in. It is put
    // together byte by byte, lowest first, which works whatever the host's byte order.
    for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(shorter[entry + 4 + i])) << (8 * i);
    // Certificate tables are aligned to 8 bytes, so a step of 8 keeps the size plausible while the
    // last 8 bytes of the file fall outside the table.
    length -= 8;
    for (int i = 0; i < 4; ++i) shorter[entry + 4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    // "appended" is eight characters long, so the longer file and the shortened table both leave 8
    // bytes after the table and must give the same message.
    struct Case { std::string image, reason; } cases[] = {
        {signedImage + "appended", "8 bytes follow the certificate table, which must end the file"},
        {shorter, "8 bytes follow the certificate table, which must end the file"},
    };
    for (const Case& c : cases) {
        spit(path("Odd.exe"), c.image);
        ToolRun inspect = run("inspect " + path("Odd.exe").string());
        // A signature in the wrong place has its own exit code, so a pipeline that tests for 0
        // stops here.
        EXPECT_EQ(inspect.exitCode, 6) << inspect.out;
        EXPECT_NE(inspect.out.find(c.reason), std::string::npos) << inspect.out;
    }
    // The unedited file must still pass, which shows that the refusals above come from the edits.
    ToolRun whole = run("inspect " + path("Setup.exe").string());
    EXPECT_EQ(whole.exitCode, 0) << whole.out;
}

// Tells whether a process is still at work, using Linux's /proc. A process that has ended but was
// not yet collected by its parent stays listed with state Z and counts as not running.
bool processRuns(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The line reads "pid (name) state ...", and the name may itself contain brackets, so the last
    // ") " is the one to use. In "41 (sh) S 1" it is found at 6, and the state letter stands two
    // further on, at 8.
    const std::size_t state = stat.rfind(") ");
    return state != std::string::npos && stat[state + 2] != 'Z';
}

// Gives 0 when there is no number yet. The shell creates the file before echo writes into it, so a
// reader that polls can see it empty.
pid_t readPid(const fs::path& file) {
    const std::string s = slurp(file);
    return s.empty() ? 0 : static_cast<pid_t>(std::stol(s));
}

// A command that never ends fails after sign.timeout, and takes what it
// started with it.
TEST_F(SigningTest, AHangingCommandFailsAfterTheTimeout) {
    // The shell records its own process id, starts a sleep in the background, records that id too
    // and then waits. Ending the shell alone would leave the sleep running, which is what the
    // second id is there to show.
    const std::string table =
        "[sign]\ncommand = [\"sh\", \"-c\", \"echo $$ > hang.pid; sleep 60 & echo $! > sleep.pid; wait\", \"{file}\"]\n"
        "timeout = 2\n";
    // The steady clock is not moved when the system's time is set, so the measured span cannot
    // jump.
    const auto start = std::chrono::steady_clock::now();
    ToolRun r = pack(kSettings + table, "Setup.exe", "cd " + dir_.string() + " &&");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("signing "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sign: sh did not finish within 2 seconds (sign.timeout) and was ended"), std::string::npos)
        << r.err;
    // The bound lies between the timeout of 2 seconds and the 60 of the sleep: wide enough for a
    // slow machine, yet a pack that waited for the command to end would miss it.
    EXPECT_LT(took, std::chrono::seconds(20));
    for (const char* file : {"hang.pid", "sleep.pid"}) {
        const pid_t pid = readPid(path(file));
        // Stops the test when an id was never written, as asking about process 0 would report "not
        // running" and pass for the wrong reason.
        ASSERT_GT(pid, 0) << file;
        EXPECT_FALSE(processRuns(pid)) << file << ": still runs";
    }
    EXPECT_TRUE(leftovers().empty());

    // Zero, a text with a unit and a fraction are all refused with one message. The lines are
    // added to the [sign] table opened just before them, so they are read as sign.timeout.
    for (const char* bad : {"timeout = 0", "timeout = \"10m\"", "timeout = 1.5"}) {
        ToolRun refused = pack(kSettings + std::string("[sign]\ncommand = [\"true\", \"{file}\"]\n") + bad + "\n");
        EXPECT_EQ(refused.exitCode, 1) << bad;
        EXPECT_NE(refused.err.find("sign.timeout: must be a whole number of seconds"), std::string::npos)
            << bad << "\n" << refused.err;
    }
}

// A CI system ends a job with SIGTERM: the signing command goes with pack,
// and nothing it would still have written is left behind.
TEST_F(SigningTest, AnInterruptEndsTheSigningCommandAndLeavesNothing) {
    // Written directly because pack() waits for the tool to end, and this test has to act while it
    // runs. The script sleeps for two seconds and then writes to the output and to late.txt, so a
    // command that outlived pack would give itself away.
    spit(path("setup.toml"),
         kSettings + std::string("[sign]\ncommand = [\"sh\", \"-c\", \"echo $$ > child.pid; sleep 2; "
                                 "echo late > \\\"$0\\\"; echo late > late.txt\", \"{file}\"]\n"));
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // The id from the previous round must go first, or the polling below would end at once
        // with a process that is long dead.
        fs::remove(path("child.pid"));
        // The tool is started by fork and exec without a shell between, so that the id returned
        // here is the tool's own and the signal reaches it.
        const pid_t tool = ::fork();
        if (tool == 0) {
            // A test runner may have set them aside; pack keeps what it inherits.
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            // The child of a fork leaves with _exit on each failure, which skips the exit handlers
            // and buffered output it shares with the test runner. The relative names passed to the
            // tool depend on this change of folder.
            if (::chdir(dir_.c_str()) != 0) ::_exit(126);
            ::freopen("/dev/null", "w", stderr);
            ::execl(ONESETUP_TOOL, ONESETUP_TOOL, "pack", "setup.toml", "-o", "Setup.exe", "--stub", "stub.exe",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // fork gives -1 on failure, and kill with -1 would signal every process the user may
        // signal, so the test must stop here.
        ASSERT_GT(tool, 0);
        // Waits in steps of 10 ms, at most 1000 times, so about ten seconds. The signal must
        // arrive while the signing command runs; sent earlier it would show nothing about the
        // command.
        for (int i = 0; i < 1000 && readPid(path("child.pid")) == 0; ++i) ::usleep(10 * 1000);
        const pid_t child = readPid(path("child.pid"));
        // Without an id there is nothing to watch; stopping here also keeps the later checks from
        // passing on process 0.
        ASSERT_GT(child, 0) << "the command never started";
        ::kill(tool, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(tool, &status, 0), tool);
        // pack has to end by the signal itself and not with an ordinary exit code, so that whoever
        // started it can see it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_FALSE(processRuns(child)) << "the signing command outlived pack";
        ::sleep(3);
        // The three seconds slept above outlast the command's two, so anything it was still going
        // to write would be there by now. front() is evaluated only when the check fails, and then
        // the list has at least one name.
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        EXPECT_FALSE(fs::exists(path("late.txt")));
    }
}

// Each mistake in what signing needs is named before anything is built,
// in its own words.
TEST_F(SigningTest, WhatSigningNeedsIsCheckedFirstAndNamedPlainly) {
    const std::string p12 = "[sign]\npkcs12 = \"cert.p12\"\npassword_env = \"RELEASE_PW\"\n";
    // error must appear in the output and never must not. The second text is what a later or
    // vaguer stage would say, so a case fails when the right message comes along with a misleading
    // one.
    struct Case { std::string table, env, error, never; } cases[] = {
        {p12 + "ca_file = \"ca.pem\"\n", "RELEASE_PW=s3cret", "sign.ca_file: " + path("ca.pem").string() + " not found",
         "does not verify"},
        {"[sign]\npkcs12 = \"release.p12\"\n", "", "sign.pkcs12: " + path("release.p12").string() + " not found",
         "osslsigncode failed"},
        {"[sign]\ncertificate = \"cert.pem\"\nkey = \"gone.pem\"\n", "", "sign.key: " + path("gone.pem").string() + " not found",
         "osslsigncode failed"},
        {p12 + "ca_file = \"cert.pem\"\n", "RELEASE_PW=", "sign.password_env: the environment variable RELEASE_PW is empty",
         "osslsigncode failed"},
        {"[sign]\ncommand = [\"signtool\", \"/p\", \"{password}\", \"{file}\"]\n", "",
         "sign.command: uses {password}, but no sign.password_env", "not set"},
        // No signature at all: trust is not the matter.
        {"[sign]\ncommand = [\"true\", \"{file}\"]\n", "", "true left", "private CA"},
        // A signature made that does not verify: the hint is the point.
        {p12, "RELEASE_PW=s3cret", "does not verify (a private CA needs sign.ca_file)", "left"},
    };
    for (const Case& c : cases) {
        ToolRun r = pack(kSettings + c.table, "Setup.exe", "cd " + dir_.string() + " && env -u RELEASE_PW " + c.env);
        EXPECT_EQ(r.exitCode, 1) << c.table;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.table << r.err;
        EXPECT_EQ(r.err.find(c.never), std::string::npos) << c.table << r.err;
        // Derived from the expected message: the three "not found" cases, the empty variable and
        // the unused {password} can be known from the settings and environment alone. The last two
        // cases need a finished signing command and are not early.
        const bool early = c.error.find("not found") != std::string::npos || c.error.find("is empty") != std::string::npos ||
                           c.error.find("{password}") != std::string::npos;
        // The line "signing ..." is printed when signing starts, so its absence shows that the
        // mistake was found before that.
        if (early) { EXPECT_EQ(r.err.find("signing "), std::string::npos) << "found only when signing\n" << r.err; }
        EXPECT_TRUE(leftovers().empty()) << c.table;
    }
}

// A signing command runs on Windows without a shell: each argument must come
// back out of the child's C runtime exactly, whatever it holds.
TEST(WindowsCommandLine, EveryArgumentSplitsBackAsWritten) {
    struct Case { std::vector<std::string> args; std::string line; } cases[] = {
        {{"signtool", "sign", "/fd", "sha256"}, "signtool sign /fd sha256"},
        {{"C:\\Program Files\\Kits\\signtool.exe", "x"}, "\"C:\\Program Files\\Kits\\signtool.exe\" x"},
        {{"pass\"word"}, "\"pass\\\"word\""},
        {{"a\\\"b"}, "\"a\\\\\\\"b\""},
        {{"D:\\out dir\\"}, "\"D:\\out dir\\\\\""},
        {{"C:\\no\\blank\\"}, "C:\\no\\blank\\"},
        {{"", "x"}, "\"\" x"},
        {{"%PATH%&echo|^x"}, "%PATH%&echo|^x"},
    };
    // Each case has at least one argument, which the failure message relies on.
    for (const Case& c : cases) EXPECT_EQ(tools::windowsCommandLine(c.args), c.line) << c.args[0];
}

TEST_F(ReleaseTest, UnpackedProjectPacksIntoTheSamePayload) {
    spit(path("app.ico"), smallIcon());
    spit(path("app") / "My App.exe", "MZ app");
    // Chosen to strain the writing of the settings file on unpack: quotes, a backslash, a tab and
    // a line break in the agreement, quotes within the arguments, a blank in the program's name
    // and Chinese text throughout. An escape lost on the way would change the second payload.
    const std::string settings = std::string("name = \"示例\"\nfolder = \"app\"\nicon = \"app.ico\"\n") +
        "processes_to_end = [\"hello.exe\", \"助手.exe\"]\nhelp_page = \"https://example.com/帮助\"\n" +
        "[agreement]\ntitle = \"协议\"\ntext = \"第一行\\n“第二行”\\t\\\"引号\\\" \\\\ 反斜杠\"\n" +
        "[install]\ntext = \"请选择\"\n" +
        "[run]\nprogram = \"My App.exe\"\narguments = \"--first \\\"run\\\"\"\n" +
        "[shortcut]\ntarget = \"数据/说明.txt\"\ndescription = \"说明\"\n";
    ToolRun first = pack(settings);
    ASSERT_EQ(first.exitCode, 0) << first.err;

    ToolRun unpack = run("unpack " + path("Setup.exe").string() + " " + path("project").string());
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    // The unpacked application folder lies under files/ and takes the product's name, not the
    // "app" it was packed from.
    EXPECT_EQ(slurp(path("project") / "files" / "示例" / "数据" / "说明.txt"), gbk("中文内容"));
    // The agreement was given as text in the settings but comes out as a file, with its escapes
    // resolved to the characters they stand for.
    EXPECT_EQ(slurp(path("project") / "agreement.txt"), "第一行\n“第二行”\t\"引号\" \\ 反斜杠");
    EXPECT_EQ(slurp(path("project") / "app.ico"), smallIcon());

    // Packs the unpacked project with the same stub, so a difference can come only from what
    // unpack wrote.
    ToolRun again = run("pack " + (path("project") / "onesetup.toml").string() + " -o " + path("Again.exe").string() +
                        " --stub " + path("stub.exe").string());
    ASSERT_EQ(again.exitCode, 0) << again.err << slurp(path("project") / "onesetup.toml");
    // Compared inside EXPECT_TRUE so that a failure prints the settings file that explains it, and
    // not two binary payloads.
    EXPECT_TRUE(str(payloadOf(path("Again.exe"))) == str(payloadOf(path("Setup.exe"))))
        << slurp(path("project") / "onesetup.toml");

    // The folder still holds the project from the first unpack, and the user's edits there would
    // be lost if it were written again.
    ToolRun twice = run("unpack " + path("Setup.exe").string() + " " + path("project").string());
    EXPECT_EQ(twice.exitCode, 1) << "an existing project is never overwritten";
}

// With the uninstall option pack makes the uninstaller itself: the stub
// the installer was made from with the uninstaller's options, carried in
// the installer; unpack gives a project that packs into the same bytes.
TEST_F(ReleaseTest, TheUninstallerIsMadeAtPackTimeAndRoundTrips) {
    ASSERT_EQ(pack(std::string(kSettings) + kUninstall).exitCode, 0);
    const std::string installer = slurp(path("Setup.exe"));
    const std::string uninstaller = carriedUninstaller(path("Setup.exe"));
    ASSERT_FALSE(uninstaller.empty());
    // Takes the stub back out of the finished installer, so the comparison below starts from what
    // the installer itself carries and not from stub.exe.
    StubCut stub = stubOfInstaller(bytes(installer));
    ASSERT_EQ(stub.error, "");
    InstallerOptions options = optionsFromEntries(readOptionsRecord(inspectPeFile(bytes(installer)).options).entries);
    // Builds the uninstaller again from that stub and the options, and expects the same bytes as
    // the carried one. Pack and this rule have to stay in step: a change to one alone fails here.
    EXPECT_TRUE(uninstaller == uninstallerImageOf(stub.stub, options).toString()) << "the installer's own rule";
    const PeFileInfo u = inspectPeFile(bytes(uninstaller));
    // An uninstaller has nothing to install, so it has no payload; it must also run in uninstaller
    // mode and not carry a further uninstaller inside itself.
    EXPECT_TRUE(u.payload.empty());
    const InstallerOptions uo = optionsFromEntries(readOptionsRecord(u.options).entries);
    EXPECT_TRUE(uo.uninstallerMode && uo.uninstallerImage.empty());
    // The settings file is UTF-8, but the options hold this text in GBK.
    EXPECT_EQ(uo.uninstallDoneText.str(), gbk("已卸载"));
    EXPECT_LT(options.uninstallerImage.size(), static_cast<int32_t>(uninstaller.size())) << "carried deflated";

    ToolRun inspect = run("inspect " + path("Setup.exe").string());
    EXPECT_NE(inspect.out.find("uninstaller: " + std::to_string(uninstaller.size()) + " bytes, unsigned\n"),
              std::string::npos)
        << inspect.out;
    ASSERT_EQ(run("unpack " + path("Setup.exe").string() + " " + path("project").string()).exitCode, 0);
    ToolRun again = run("pack " + (path("project") / "onesetup.toml").string() + " -o " + path("Again.exe").string() +
                        " --stub " + path("stub.exe").string());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // Compares whole files, which is stricter than the payload check of the test before: stub,
    // options and uninstaller must all come back the same.
    EXPECT_TRUE(slurp(path("Again.exe")) == installer) << "unpack, then pack: the same installer";
}

// --- the high-DPI window -------------------------------------------------------

const char kWindowOn[] = "[window]\nhigh_dpi = true\n";

// Uses EXPECT because a function that returns a value cannot hold a fatal ASSERT. After a damaged
// record it carries on with the entries it got, so further failures may follow the first.
InstallerOptions optionsOf(const fs::path& installer) {
    OptionsRead r = readOptionsRecord(inspectPeFile(bytes(slurp(installer))).options);
    EXPECT_NE(r.verdict, OptionsVerdict::damaged) << r.error;
    return optionsFromEntries(r.entries);
}

TEST_F(ReleaseTest, HighDpiDeclaresTheWindowAwareAndCarriesTheCoversForOtherScales) {
    // The three sizes are one panel at three scales: 94x300 doubled is 188x600, and at one and a
    // half it is 141x450. Each fits exactly, which is why no warning is expected below.
    const std::string one = bmpPicture(94, 300), two = bmpPicture(188, 600), half = bmpPicture(141, 450);
    spit(path("cover.bmp"), one);
    spit(path("cover@2x.bmp"), two);
    spit(path("pictures") / "side@1.5x.bmp", half);
    const std::string covers = "cover = [\"cover.bmp\", \"cover@2x.bmp\", \"pictures/side@1.5x.bmp\"]\n";
    // The cover list is a top-level key and goes before kSettings; the [window] table opens itself
    // and goes after.
    ToolRun r = pack(covers + kSettings + kWindowOn);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    DpiAwarenessRead dpi = readDpiAwareness(bytes(slurp(path("Setup.exe"))));
    EXPECT_TRUE(dpi.found && dpi.highDpi) << dpi.error;
    // The covers are stored in two places: the first in the payload's configuration, the ones for
    // other scales in the options record.
    EXPECT_EQ(str(loadInstallerConfig(payloadOf(path("Setup.exe"))).config.cover), one) << "the first, as ever";
    InstallerOptions o = optionsOf(path("Setup.exe"));
    EXPECT_TRUE(o.highDpi);
    // Stops the test before the elements are indexed if the count is wrong.
    ASSERT_EQ(o.extraCovers.size(), 2u);
    // The scale comes from the file's name, with "@2x" read as 200 percent and "@1.5x" as 150. The
    // pictures keep the order of the list and are not sorted by scale.
    EXPECT_EQ(o.extraCovers[0].scalePercent, 200);
    EXPECT_EQ(str(o.extraCovers[0].picture), two);
    EXPECT_EQ(o.extraCovers[1].scalePercent, 150);
    EXPECT_EQ(str(o.extraCovers[1].picture), half);
    ToolRun inspect = run("inspect " + path("Setup.exe").string());
    EXPECT_NE(inspect.out.find("  window.high_dpi: true\n"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("  window.extra_covers: {\"size\": "), std::string::npos) << inspect.out;

    // Unpacked, the project names the same pictures and packs the same options.
    ToolRun unpack = run("unpack " + path("Setup.exe").string() + " " + path("project").string());
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    const std::string toml = slurp(path("project") / "onesetup.toml");
    EXPECT_NE(toml.find("cover = [\"cover.bmp\", \"cover@2x.bmp\", \"cover@1.5x.bmp\"]\n"), std::string::npos) << toml;
    EXPECT_NE(toml.find("\n[window]\nhigh_dpi = true\n"), std::string::npos) << toml;
    EXPECT_EQ(slurp(path("project") / "cover@1.5x.bmp"), half);
    ToolRun again = run("pack " + (path("project") / "onesetup.toml").string() + " -o " + path("Again.exe").string() +
                        " --stub " + path("stub.exe").string());
    ASSERT_EQ(again.exitCode, 0) << again.err << toml;
    // The options record is compared as raw bytes, so the order and the encoding of its entries
    // count as well.
    EXPECT_TRUE(str(inspectPeFile(bytes(slurp(path("Again.exe")))).options) ==
                str(inspectPeFile(bytes(slurp(path("Setup.exe")))).options));
}

// Without the setting nothing of it reaches the installer: no options, and
// the manifest's slot as the stub carries it.
TEST_F(ReleaseTest, WithoutHighDpiTheManifestAndOptionsAreTheStubs) {
    spit(path("cover.bmp"), bmpPicture(94, 300));
    // Leaving the table out and writing false must have the same result.
    for (const std::string& extra : {std::string(), std::string("[window]\nhigh_dpi = false\n")}) {
        ToolRun r = pack("cover = [\"cover.bmp\"]\n" + std::string(kSettings) + extra);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string image = slurp(path("Setup.exe"));
        // One cover is part of the payload and needs no option, so the record must stay without
        // entries even though a picture was given.
        EXPECT_TRUE(carriesNoOption(image)) << extra;
        DpiAwarenessRead dpi = readDpiAwareness(bytes(image));
        EXPECT_TRUE(dpi.found && !dpi.highDpi) << extra;
    }
    // Covers for other scales without the window that shows them are left out, with a word.
    spit(path("cover@2x.bmp"), bmpPicture(188, 600));
    // Two covers with the window off: packing goes on, since the first picture still works, but
    // the user is told the second has no effect.
    ToolRun r = pack("cover = [\"cover.bmp\", \"cover@2x.bmp\"]\n" + std::string(kSettings));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: cover: the pictures after the first are shown only with [window] high_dpi = true"),
              std::string::npos) << r.err;
    EXPECT_TRUE(carriesNoOption(slurp(path("Setup.exe"))));
}

TEST_F(ReleaseTest, WindowSettingsThatCannotWorkAreRefused) {
    spit(path("cover.bmp"), bmpPicture(94, 300));
    spit(path("cover@2x.bmp"), bmpPicture(188, 600));
    spit(path("big@2x.bmp"), bmpPicture(190, 600));
    spit(path("text@2x.bmp"), "plain text, no picture");
    // Builds settings with the high-DPI window on, so that the cover list alone decides whether
    // pack refuses.
    auto withCovers = [](const std::string& list) { return "cover = [" + list + "]\n" + std::string(kSettings) + kWindowOn; };
    // The x@ and other@ pictures are never written, yet the expected messages speak of the scale:
    // names are judged before files are opened. "2.0x" counts as the same scale as "2x" because
    // the numbers are compared, not their spelling.
    struct Case { const char* what; std::string settings; std::string error; } cases[] = {
        {"a flag that is no flag", std::string(kSettings) + "[window]\nhigh_dpi = \"yes\"\n", "window.high_dpi: must be true or false"},
        {"an unknown window setting", std::string(kSettings) + "[window]\nhigh_dip = true\n", "window.high_dip: unknown setting"},
        {"an empty cover list", withCovers(""), "cover: an empty list names no picture"},
        {"a cover that is no text", "cover = 3\n" + std::string(kSettings), "cover: must be a text or a list of texts"},
        {"an extra cover without its scale", withCovers("\"cover.bmp\", \"cover.bmp\""), "a picture after the first names its scale"},
        {"a scale of 1", withCovers("\"cover.bmp\", \"x@1x.bmp\""), "a picture after the first names its scale"},
        {"a scale above 4", withCovers("\"cover.bmp\", \"x@4.5x.bmp\""), "a picture after the first names its scale"},
        {"three decimals", withCovers("\"cover.bmp\", \"x@1.125x.bmp\""), "a picture after the first names its scale"},
        {"the same scale twice", withCovers("\"cover.bmp\", \"cover@2x.bmp\", \"other@2.0x.bmp\""), "a second picture for the same scale"},
        {"an extra cover the installer cannot decode", withCovers("\"cover.bmp\", \"text@2x.bmp\""), "cover: " + path("text@2x.bmp").string() + ": "},
        {"a missing extra cover", withCovers("\"cover.bmp\", \"gone@2x.bmp\""), "cover: "},
    };
    for (const Case& c : cases) {
        fs::remove(path("Setup.exe"));
        ToolRun r = pack(c.settings);
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(path("Setup.exe"))) << c.what;
    }
    // Larger than the panel at its scale warns, as the first cover does.
    ToolRun big = pack(withCovers("\"cover.bmp\", \"big@2x.bmp\""));
    // The picture is 190 wide, and the panel at scale 2 has 2 * 94 = 188. Too large is a matter of
    // looks, so it warns and still packs.
    EXPECT_EQ(big.exitCode, 0) << big.err;
    EXPECT_NE(big.err.find("190x600 is larger than the panel at that scale, 188x600"), std::string::npos) << big.err;
    // A stub without the manifest's room cannot take the option.
    spit(path("stub.exe"), peWithResources(PeArch::x86, std::string("<assembly>") + kExecutionLevelSlot + "</assembly>"));
    // This stub has the slot for the execution level but none for DPI awareness, so the failure
    // must come from the window setting and from nothing before it.
    ToolRun noSlot = pack(std::string(kSettings) + kWindowOn);
    EXPECT_EQ(noSlot.exitCode, 1);
    EXPECT_NE(noSlot.err.find("the stub cannot take window.high_dpi: the manifest holds no DPI awareness slot"),
              std::string::npos) << noSlot.err;
}

// New projects get the sharp window; the setting says so where it stands.
TEST_F(ReleaseTest, InitTurnsTheHighDpiWindowOn) {
    ToolRun init = run("init " + path("new").string());
    ASSERT_EQ(init.exitCode, 0) << init.err;
    const std::string toml = slurp(path("new") / "onesetup.toml");
    const std::size_t at = toml.find("\n[window]\nhigh_dpi = true\n");
    ASSERT_NE(at, std::string::npos) << toml;
    // Searches backwards from the table's heading, so the explanation has to stand before the
    // setting and not somewhere after it.
    EXPECT_NE(toml.rfind("# Sharp at every display scale", at), std::string::npos) << "explained above it";
    // A new project must pack as it was written, without any edit by the user.
    ToolRun packed = run("pack " + (path("new") / "onesetup.toml").string() + " -o " + path("Setup.exe").string() +
                         " --stub " + path("stub.exe").string());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    // The setting has to arrive in two places, the options the installer reads and the manifest
    // Windows reads, so both are checked.
    EXPECT_TRUE(optionsOf(path("Setup.exe")).highDpi);
    EXPECT_TRUE(readDpiAwareness(bytes(slurp(path("Setup.exe")))).highDpi);
}

} // namespace
