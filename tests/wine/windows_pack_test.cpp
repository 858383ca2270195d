// The Windows tool as a publisher on Windows runs it, from a folder holding
// onesetup.exe and both stubs: the same installer bytes as the Linux tool
// from the same inputs, the same refusals, and an installer that installs.
#include "wine_session.h"

#include "payload/payload_format.h"
#include "payload/pe_section.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace onesetup;

namespace {

using wine::gbk;
using wine::readFile;

const char kAccept[] = "111";
const char kEpoch[] = "1700000000";

struct ToolRun {
    int exitCode = -1;
    std::string err;
};

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

ToolRun finish(const std::string& cmd, const fs::path& errFile) {
    int status = std::system((cmd + " >/dev/null 2>" + quote(errFile.string())).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errFile)};
}

ToolRun linuxTool(const fs::path& work, const std::string& args) {
    return finish("SOURCE_DATE_EPOCH=" + std::string(kEpoch) + " " + quote(std::string(ONESETUP_BIN_DIR) + "/onesetup") +
                      " " + args, work / "linux-err");
}

// The x64 tool runs in Wine directly, the x86 one through its i386 build.
// `from`, when given, is the folder the tool is started in.
ToolRun windowsTool(const fs::path& work, const std::string& toolArch, const std::string& args, const fs::path& from = {}) {
    const std::string wine = toolArch == "x64" ? "/usr/lib/wine/wine64" : "/usr/lib/wine/wine";
    const std::string tool = std::string(ONESETUP_BIN_DIR) + "/windows-" + toolArch + "/onesetup.exe";
    return finish((from.empty() ? std::string() : "cd " + quote(from.string()) + " && ") + "set -a; . " +
                      quote(std::string(std::getenv("ONESETUP_WINE_ENV")) + "/env") +
                      "; set +a; SOURCE_DATE_EPOCH=" + kEpoch + " timeout 900 " + wine + " " + quote(tool) + " " + args,
                  work / "windows-err");
}

std::string win(const fs::path& p) { return quote(wine::windowsPath(p.string())); }
std::string lin(const fs::path& p) { return quote(p.string()); }

// examples/hello staged under a Chinese folder, with Chinese file names.
fs::path stageHello(const std::string& name) {
    const fs::path bin = ONESETUP_BIN_DIR, source = ONESETUP_SOURCE_DIR;
    const fs::path dir = fs::path(ONESETUP_WINE_WORK) / name / "示例项目";
    fs::remove_all(dir.parent_path());
    fs::create_directories(dir / "HelloApp" / "资料");
    fs::copy_file(bin / "windows-x86" / "hello.exe", dir / "HelloApp" / "hello.exe");
    std::ofstream(dir / "HelloApp" / "readme.txt", std::ios::binary) << gbk("你好\r\n");
    std::ofstream(dir / "HelloApp" / "资料" / "说明.txt", std::ios::binary) << std::string(20000, 'x') << "end";
    for (const char* f : {"onesetup.toml", "agreement.txt", "hello.ico", "cover.bmp"})
        fs::copy_file(source / "examples" / "hello" / f, dir / f);
    return dir;
}

class WindowsPack : public ::testing::Test {
protected:
    void SetUp() override {
        ONESETUP_REQUIRE_WINE();
    }
};

TEST_F(WindowsPack, MakesTheLinuxToolsBytesAndInstalls) {
    const fs::path dir = stageHello("windows-pack");
    struct Case { const char* toolArch; const char* stubArch; };
    // The x86 tool packs a folder on worker threads, over whose file handles
    // Wine's server under qemu-i386 trips now and then: it runs below, from
    // a ready ZIP.
    const Case cases[] = {{"x64", "x64"}, {"x64", "x86"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.toolArch) + " tool, " + c.stubArch + " stub");
        const std::string stub = std::string("--arch ") + c.stubArch + " --quiet";
        const std::string lOut = std::string("linux-") + c.stubArch + ".exe";
        const std::string wOut = std::string("windows-") + c.toolArch + "-" + c.stubArch + ".exe";
        ToolRun l = linuxTool(dir, "pack " + lin(dir / "onesetup.toml") + " -o " + lin(dir / lOut) + " " + stub);
        ASSERT_EQ(l.exitCode, 0) << l.err;
        ToolRun w = windowsTool(dir, c.toolArch, "pack " + win(dir / "onesetup.toml") + " -o " + win(dir / wOut) + " " + stub);
        ASSERT_EQ(w.exitCode, 0) << w.err;
        const std::string linuxBytes = readFile(dir / lOut), windowsBytes = readFile(dir / wOut);
        ASSERT_GT(linuxBytes.size(), 10000u);
        EXPECT_TRUE(linuxBytes == windowsBytes) << "the installers differ";
    }

    // Unpacked by the Windows tool into a Chinese folder, the project packs
    // back into the same installer.
    const fs::path project = dir / "解包 项目";
    ToolRun u = windowsTool(dir, "x64", "unpack " + win(dir / "windows-x64-x64.exe") + " " + win(project));
    ASSERT_EQ(u.exitCode, 0) << u.err;
    EXPECT_EQ(readFile(project / "files" / "HelloApp" / "资料" / "说明.txt"), readFile(dir / "HelloApp" / "资料" / "说明.txt"));
    ToolRun again = windowsTool(dir, "x64", "pack " + win(project / "onesetup.toml") + " -o " + win(dir / "again.exe") +
                                                " --arch x64 --quiet");
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(readFile(dir / "again.exe") == readFile(dir / "windows-x64-x64.exe")) << "unpack and pack changed the installer";

    // The Windows tool's installer installs, Chinese names and all.
    fs::create_directories(dir / "desktop");
    const fs::path installed = fs::path(wine::prefix()) / "drive_c" / "Program Files (x86)" / "HelloApp";
    fs::remove_all(installed);
    const std::string desktop = wine::windowsPath((dir / "desktop").string());
    wine::Report r = wine::run(std::string(ONESETUP_BIN_DIR) + "/windows-x64/install_driver.exe", {
        "regset", "hkcu", wine::hex("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"),
        wine::hex("Desktop"), wine::hex(desktop),
        "start", wine::windowsPath((dir / "windows-x64-x64.exe").string()),
        "press", kAccept,
        "wait-text", kAccept, wine::hex(gbk("安 装")), "30",
        "press", kAccept,
        "watch", "180",
        "exit", "60",
    });
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_EQ(r.first("progress-last"), "100") << r.raw;
    EXPECT_EQ(readFile(installed / "hello.exe"), readFile(dir / "HelloApp" / "hello.exe"));
    // Wine keeps Linux names in UTF-8.
    EXPECT_EQ(readFile(installed / "资料" / "说明.txt"), readFile(dir / "HelloApp" / "资料" / "说明.txt"));
}

// The 32-bit tool, run once: from a ready ZIP, which it packs without worker
// threads, it makes the Linux tool's bytes. (Packing a folder compresses on
// worker threads, and under qemu-i386 Wine's server trips over their file
// handles now and then; that path is the x64 tool's above.)
TEST_F(WindowsPack, The32BitToolMakesTheLinuxToolsBytesFromAReadyZip) {
    if (!wine::canRun32Bit()) ONESETUP_CANNOT_RUN("32-bit Windows programs cannot run here");
    const fs::path dir = stageHello("windows-pack-x86");
    ToolRun folder = linuxTool(dir, "pack " + lin(dir / "onesetup.toml") + " -o " + lin(dir / "folder.exe") + " --quiet");
    ASSERT_EQ(folder.exitCode, 0) << folder.err;
    const ConfigLoad load = loadInstallerConfig(inspectPeFile(ByteString::adopt(readFile(dir / "folder.exe"))).payload);
    ASSERT_EQ(load.verdict, PayloadVerdict::sound);
    std::ofstream(dir / "ready.zip", std::ios::binary) << load.config.archive.toString();
    std::string settings = readFile(dir / "onesetup.toml");
    const std::string folderLine = "folder = \"HelloApp\"";
    ASSERT_NE(settings.find(folderLine), std::string::npos) << settings;
    settings.replace(settings.find(folderLine), folderLine.size(), "zip = \"ready.zip\"");
    std::ofstream(dir / "ready.toml", std::ios::binary) << settings;

    ToolRun l = linuxTool(dir, "pack " + lin(dir / "ready.toml") + " -o " + lin(dir / "linux.exe") + " --quiet");
    ASSERT_EQ(l.exitCode, 0) << l.err;
    ToolRun w = windowsTool(dir, "x86", "pack " + win(dir / "ready.toml") + " -o " + win(dir / "windows-x86.exe") + " --quiet");
    ASSERT_EQ(w.exitCode, 0) << w.err;
    const std::string linuxBytes = readFile(dir / "linux.exe"), windowsBytes = readFile(dir / "windows-x86.exe");
    ASSERT_GT(linuxBytes.size(), 10000u);
    EXPECT_TRUE(linuxBytes == windowsBytes) << "the installers differ";
}

// A name GBK cannot hold, or one Windows cannot install, is refused with the
// same message on both systems, also where Windows would have quietly
// written a look-alike or opened a device instead of the file.
// The Windows tool starts a signing command in the settings file's folder,
// inside a job object that ends it when sign.timeout runs out. hello.exe
// notes the folder it was started in and then waits for its window to be
// closed, which no one does here.
TEST_F(WindowsPack, SigningRunsInTheSettingsFolderAndEndsAtItsTimeout) {
    const fs::path dir = fs::path(ONESETUP_WINE_WORK) / "windows-sign";
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
    fs::create_directories(dir / "signer");
    std::ofstream(dir / "app" / "hello.exe", std::ios::binary) << "MZ";
    fs::copy_file(fs::path(ONESETUP_BIN_DIR) / "windows-x64" / "hello.exe", dir / "signer" / "hello.exe");
    std::ofstream(dir / "sign.toml", std::ios::binary)
        << "name = \"Demo\"\nfolder = \"app\"\n[sign]\ncommand = [\"signer\\\\hello.exe\", \"{file}\"]\ntimeout = 40\n";
    ToolRun w = windowsTool(dir, "x64", "pack " + win(dir / "sign.toml") + " -o " + win(dir / "w.exe"));
    EXPECT_EQ(w.exitCode, 1) << w.err;
    EXPECT_NE(w.err.find("signing "), std::string::npos) << w.err;
    EXPECT_NE(w.err.find("signer\\hello.exe did not finish within 40 seconds (sign.timeout) and was ended"),
              std::string::npos)
        << w.err;
    const std::string record = readFile(dir / "signer" / "hello-run.txt");
    EXPECT_NE(record.find("current folder: " + wine::windowsPath(dir.string()) + "\r\n"), std::string::npos) << record;
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind("w.exe", 0), 0u) << e.path() << " left behind";
}

// The Windows CI job's layout: the tool started from the repository's root
// with a relative output, the settings in installer\, the signer run in
// their folder. The signer here puts the Linux tool's installer, signed by
// osslsigncode, at {file}: the Windows tool makes the same bytes, so that
// is its own installer plus a signature.
TEST_F(WindowsPack, SignsInTheReleasePipelinesLayout) {
    const fs::path dir = fs::path(ONESETUP_WINE_WORK) / "windows-sign-pipeline";
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
    fs::create_directories(dir / "installer");
    fs::create_directories(dir / "dist");
    std::ofstream(dir / "app" / "hello.exe", std::ios::binary) << "MZ hello";
    const std::string settings = "name = \"Demo\"\nfolder = \"../app\"\n";
    std::ofstream(dir / "installer" / "unsigned.toml", std::ios::binary) << settings;
    std::ofstream(dir / "installer" / "onesetup.toml", std::ios::binary)
        << settings << "[sign]\ncommand = [\"cmd\", \"/c\", \"copy\", \"/y\", \"/b\", \"..\\\\signed.exe\", \"{file}\"]\n";
    ToolRun l = linuxTool(dir, "pack " + lin(dir / "installer" / "unsigned.toml") + " -o " + lin(dir / "unsigned.exe") +
                                   " --quiet");
    ASSERT_EQ(l.exitCode, 0) << l.err;
    const std::string sign =
        "cd " + quote(dir.string()) +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj '/CN=Demo Signer' "
        "-addext extendedKeyUsage=codeSigning >openssl.log 2>&1 && "
        "osslsigncode sign -certs cert.pem -key key.pem -in unsigned.exe -out signed.exe >>openssl.log 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0) << readFile(dir / "openssl.log");

    ToolRun w = windowsTool(dir, "x64", "pack " + quote("installer\\onesetup.toml") + " -o " + quote("dist\\MyApp-setup.exe"), dir);
    ASSERT_EQ(w.exitCode, 0) << w.err;
    EXPECT_NE(w.err.find("signed by CN=Demo Signer"), std::string::npos) << w.err;
    EXPECT_TRUE(readFile(dir / "dist" / "MyApp-setup.exe") == readFile(dir / "signed.exe"));
    std::vector<std::string> inDist;
    for (const auto& e : fs::directory_iterator(dir / "dist")) inDist.push_back(e.path().filename().string());
    EXPECT_EQ(inDist, std::vector<std::string>{"MyApp-setup.exe"});

    // A signer that leaves the file as it was is named as such, as on Linux.
    std::ofstream(dir / "installer" / "onesetup.toml", std::ios::binary)
        << settings << "[sign]\ncommand = [\"cmd\", \"/c\", \"echo\", \"{file}\"]\n";
    fs::remove(dir / "dist" / "MyApp-setup.exe");
    ToolRun idle = windowsTool(dir, "x64", "pack " + quote("installer\\onesetup.toml") + " -o " + quote("dist\\MyApp-setup.exe"), dir);
    EXPECT_EQ(idle.exitCode, 1) << idle.err;
    EXPECT_NE(idle.err.find("cmd left "), std::string::npos) << idle.err;
    EXPECT_NE(idle.err.find("MyApp-setup.exe.signing unchanged (does the command sign {file} in place?)"),
              std::string::npos)
        << idle.err;
    EXPECT_TRUE(fs::is_empty(dir / "dist"));
}

TEST_F(WindowsPack, RefusesTheSameNamesAsTheLinuxTool) {
    const fs::path dir = stageHello("windows-pack-names");
    struct Case { const char* name; const char* message; } cases[] = {
        {"笑脸😀.txt", "HelloApp/笑脸😀.txt cannot be written in GBK"},
        {"Bär.txt", "HelloApp/Bär.txt cannot be written in GBK"},
        {"nul.txt", "HelloApp/nul.txt: the part \"nul.txt\" is a Windows device name"},
        {"COM1", "HelloApp/COM1: the part \"COM1\" is a Windows device name"},
        {"notes.", "HelloApp/notes.: the part \"notes.\" ends in a dot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path odd = dir / "HelloApp" / c.name;
        std::ofstream(odd, std::ios::binary) << "x";
        ToolRun l = linuxTool(dir, "pack " + lin(dir / "onesetup.toml") + " -o " + lin(dir / "l.exe"));
        ToolRun w = windowsTool(dir, "x64", "pack " + win(dir / "onesetup.toml") + " -o " + win(dir / "w.exe"));
        fs::remove(odd);
        EXPECT_EQ(l.exitCode, 1) << l.err;
        EXPECT_EQ(w.exitCode, 1) << w.err;
        EXPECT_NE(w.err.find(c.message), std::string::npos) << w.err;
        EXPECT_EQ(w.err, l.err);
        EXPECT_FALSE(fs::exists(dir / "w.exe"));
    }
    // init takes a Chinese folder from the command line.
    ToolRun i = windowsTool(dir, "x64", "init " + win(dir / "新项目"));
    ASSERT_EQ(i.exitCode, 0) << i.err;
    ToolRun li = linuxTool(dir, "init " + lin(dir / "linux-init"));
    ASSERT_EQ(li.exitCode, 0) << li.err;
    EXPECT_EQ(readFile(dir / "新项目" / "onesetup.toml"), readFile(dir / "linux-init" / "onesetup.toml"));
}

} // namespace
