// A publisher's release under Wine: the version resource as Windows reads
// it, and a signed installer that still installs and starts its program
// (through the plain start where the desktop shell cannot, as under Wine).
#include "wine_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace onesetup;

namespace {

using wine::gbk;
using wine::readFile;

// The driver gets this one id for both presses and for the wait between them, so all three steps
// address the same control.
const char kAccept[] = "111";

// Each test builds its own Release under a distinct name, because the constructor deletes and
// refills the folder of that name. Two tests sharing a name would wipe each other's files.
struct Release {
    fs::path bin = ONESETUP_BIN_DIR, source = ONESETUP_SOURCE_DIR, dir;

    explicit Release(const std::string& name) : dir(fs::path(ONESETUP_WINE_WORK) / name) {
        fs::remove_all(dir);
        fs::create_directories(dir / "HelloApp");
        // The install tests point the current user's Desktop entry at this folder, so it must
        // exist before the driver runs.
        fs::create_directories(dir / "desktop");
        fs::copy_file(bin / "windows-x86" / "hello.exe", dir / "HelloApp" / "hello.exe");
        for (const char* f : {"onesetup.toml", "agreement.txt", "hello.ico", "cover.bmp"})
            fs::copy_file(source / "examples" / "hello" / f, dir / f);
    }

    // The example's settings with `top` keys before them and `tables` after.
    int pack(const std::string& top, const std::string& tables) {
        // The example is read completely before the stream below opens the same path and truncates
        // it. The result is written back in place, so a second call on the same Release would add
        // to the already extended settings.
        const std::string example = readFile((dir / "onesetup.toml").string());
        // In TOML a key after a table header belongs to that table, so top-level keys have to come
        // before the example text and new tables after it. The temporary stream closes at the end
        // of this statement, so the packer finds the complete file.
        std::ofstream(dir / "onesetup.toml", std::ios::binary) << top << example << "\n" << tables;
        std::string cmd = "cd " + dir.string() + " && " + (bin / "onesetup").string() + " pack " +
                          (dir / "onesetup.toml").string() + " -o " + (dir / "Setup.exe").string() +
                          " --arch x64 --quiet";
        // This is the raw status from std::system, so callers compare it only with 0. A failed cd
        // also gives a nonzero status, since the packer then never starts.
        return std::system(cmd.c_str());
    }
};

TEST(ReleaseUnderWine, WindowsReadsTheVersionInformation) {
    ONESETUP_REQUIRE_WINE();
    Release r("release-version");
    ASSERT_EQ(r.pack("", "[version]\nproduct_version = \"2.1\"\nfile_version = \"2.1.0.7\"\ncompany = \"示例公司\"\n"
                     "copyright = \"© 2026 示例公司\"\n"),
              0);
    // Text values come back in hex and are compared with the hex of the expected text, while the
    // numeric versions are compared as plain strings.
    wine::Report v = wine::run((r.bin / "windows-x64" / "version_reader.exe").string(),
                               {wine::windowsPath((r.dir / "Setup.exe").string())});
    EXPECT_EQ(v.exitCode, 0) << v.raw;
    EXPECT_EQ(v.first("file-version"), "2.1.0.7") << v.raw;
    // The numeric field has four parts, so the configured "2.1" is filled up to 2.1.0.0. The
    // ProductVersion string below keeps the text as written, 2.1.
    EXPECT_EQ(v.first("product-version"), "2.1.0.0") << v.raw;
    EXPECT_EQ(v.first("translation"), "080404b0") << v.raw;
    EXPECT_EQ(v.first("ProductName"), wine::hex("HelloApp")) << v.raw;  // from the settings' name
    EXPECT_EQ(v.first("FileDescription"), wine::hex("HelloApp 安装程序")) << v.raw;
    EXPECT_EQ(v.first("ProductVersion"), wine::hex("2.1")) << v.raw;
    EXPECT_EQ(v.first("FileVersion"), wine::hex("2.1.0.7")) << v.raw;
    EXPECT_EQ(v.first("CompanyName"), wine::hex("示例公司")) << v.raw;
    EXPECT_EQ(v.first("LegalCopyright"), wine::hex("© 2026 示例公司")) << v.raw;
}

TEST(ReleaseUnderWine, ASignedInstallerInstallsAndStartsItsProgram) {
    ONESETUP_REQUIRE_WINE();
    Release r("release-signed");
    // The certificate is self-signed, so the same cert.pem can also serve as ca_file in the
    // settings. Without -nodes openssl would ask for a passphrase and the test would stall.
    const std::string cert = "cd " + r.dir.string() +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=Hello "
        "-addext extendedKeyUsage=codeSigning >/dev/null 2>&1";
    ASSERT_EQ(std::system(cert.c_str()), 0);
    // privileges is a top-level key and therefore goes in the first argument, while the sign table
    // goes in the second.
    ASSERT_EQ(r.pack("privileges = \"admin\"\n", "[sign]\ncertificate = \"cert.pem\"\nkey = \"key.pem\"\nca_file = \"cert.pem\"\n"), 0);

    const fs::path installed = fs::path(wine::prefix()) / "drive_c" / "Program Files (x86)" / "HelloApp";
    // This folder lies in the Wine prefix, where the Release constructor does not clean. A
    // hello.exe or hello-run.txt kept from an earlier run could satisfy the checks below.
    fs::remove_all(installed);
    const std::string desktop = wine::windowsPath((r.dir / "desktop").string());
    // The driver's steps depend on their order: the Desktop entry is set before the installer
    // starts, and the second press waits until the control's text reads 安 装.
    wine::Report run = wine::run((r.bin / "windows-x64" / "install_driver.exe").string(), {
        "regset", "hkcu", wine::hex("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"),
        wine::hex("Desktop"), wine::hex(desktop),
        "start", wine::windowsPath((r.dir / "Setup.exe").string()),
        "press", kAccept,
        "wait-text", kAccept, wine::hex(gbk("安 装")), "30",
        "press", kAccept,
        "watch", "180",
        "exit", "60",
    });
    EXPECT_EQ(run.first("exit"), "0") << run.raw;
    EXPECT_EQ(readFile(installed / "hello.exe"), readFile(r.dir / "HelloApp" / "hello.exe"));
    // The installer's exit does not mean that the program it started has already written its
    // record, so the file is awaited instead of read at once.
    const std::string record = wine::awaitFile((installed / "hello-run.txt").string(), 60);
    // The path contains spaces, so it must appear quoted in the recorded command line, with the
    // argument after the closing quote.
    EXPECT_NE(record.find("\"C:\\Program Files (x86)\\HelloApp\\hello.exe\" --first-run"), std::string::npos) << record;
}

// With the uninstall option a signed installer installs an uninstaller that
// is signed by the same certificate, and the entry's quiet command removes
// everything through that signed file's own copy.
TEST(ReleaseUnderWine, ASignedInstallerInstallsASignedUninstaller) {
    ONESETUP_REQUIRE_WINE();
    Release r("release-signed-uninstaller");
    const std::string cert = "cd " + r.dir.string() +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=Hello "
        "-addext extendedKeyUsage=codeSigning >/dev/null 2>&1";
    ASSERT_EQ(std::system(cert.c_str()), 0);
    ASSERT_EQ(r.pack("", "[uninstall]\nenabled = true\n[unattended]\nallowed = true\n"
                         "[sign]\ncertificate = \"cert.pem\"\nkey = \"key.pem\"\nca_file = \"cert.pem\"\n"),
              0);
    // /D names the parent folder: the application lands in target/HelloApp, and target itself
    // should be empty again at the end.
    const fs::path target = r.dir / "target";
    fs::create_directories(target);
    const std::string driver = (r.bin / "windows-x64" / "install_driver.exe").string();
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\HelloApp";
    // Both registry roots are cleared because both are queried later, and an entry left by another
    // run would be mistaken for this installer's.
    wine::run(driver, {"regdel", "hklm64", wine::hex(key), "regdel", "hkcu", wine::hex(key)});
    const std::string desktop = wine::windowsPath((r.dir / "desktop").string());
    wine::Report in = wine::run(driver, {
        "regset", "hkcu", wine::hex("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"),
        wine::hex("Desktop"), wine::hex(desktop),
        "silent", wine::windowsPath((r.dir / "Setup.exe").string()),
        wine::hex("/S /D=" + wine::windowsPath(target.string())), "180"});
    ASSERT_EQ(in.first("exit"), "0") << in.raw;
    const fs::path uninstaller = target / "HelloApp" / "uninstall.exe";
    ASSERT_TRUE(fs::exists(uninstaller));
    // The self-signed certificate is its own root, so it is passed as the CA file. Only the exit
    // status is used.
    const std::string verify = "osslsigncode verify -CAfile " + (r.dir / "cert.pem").string() + " -in " +
                               uninstaller.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(verify.c_str()), 0) << "the installed uninstall.exe is signed";

    wine::Report entry = wine::run(driver, {"regquery", "hklm64", wine::hex(key), wine::hex("QuietUninstallString"),
                                            "regquery", "hkcu", wine::hex(key), wine::hex("QuietUninstallString")});
    std::string quiet;
    // A value that exists is reported as "sz " followed by hex, so "sz 2F53" loses three
    // characters and decodes to /S. If neither root has the value, quiet stays empty and the
    // assertion below ends the test.
    for (const std::string& v : entry.all("regvalue"))
        if (v.rfind("sz ", 0) == 0) quiet = wine::unhex(v.substr(3));
    const std::string expected = "\"" + wine::windowsPath(uninstaller.string()) + "\" /S";
    ASSERT_EQ(quiet, expected) << entry.raw;
    // As a deployment tool runs it: the program in its quotes, then /S.
    wine::Report out = wine::run(driver, {"silent", wine::windowsPath(uninstaller.string()), wine::hex("/S"), "120"});
    EXPECT_EQ(out.first("exit"), "0") << out.raw;
    // Files may still be disappearing after the driver has reported the exit, so this polls for up
    // to 100 times 100 ms, about ten seconds, and stops as soon as the folder is gone.
    for (int i = 0; i < 100 && fs::exists(target / "HelloApp"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The uninstaller must leave target itself in place, because is_empty throws when the path
    // does not exist.
    EXPECT_TRUE(fs::is_empty(target)) << "everything removed";
    wine::Report gone = wine::run(driver, {"regquery", "hklm64", wine::hex(key), wine::hex("DisplayName"),
                                           "regquery", "hkcu", wine::hex(key), wine::hex("DisplayName")});
    // One "none" is expected for each queried root, so an entry left in either one fails the
    // comparison.
    EXPECT_EQ(gone.all("regvalue"), (std::vector<std::string>{"none", "none"})) << gone.raw;
}

} // namespace
