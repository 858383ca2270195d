// What `pack` makes of a publisher's release settings, read back from the
// installer's own bytes, and what `inspect` and `unpack` read from it.
#include "test_support.h"
#include "zip_builder.h"

#include "payload/pe_resources.h"
#include "payload/pe_section.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace onesetup;
using namespace onesetup::test;
namespace fs = std::filesystem;

namespace {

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

struct ToolRun {
    int exitCode;
    std::string out, err;
};

const char kSettings[] = "name = \"示例\"\nfolder = \"app\"\n[run]\nprogram = \"hello.exe\"\n";

class ReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("onesetup-release-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        spit(dir_ / "stub.exe", peWithResources(PeArch::x86));
        spit(dir_ / "app" / "hello.exe", "MZ hello");
        spit(dir_ / "app" / "数据" / "说明.txt", gbk("中文内容"));
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    ToolRun run(const std::string& args, const std::string& env = "") {
        std::string cmd = env + " " + std::string(ONESETUP_TOOL) + " " + args + " >" + path("out").string() + " 2>" +
                          path("err").string();
        int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(path("out")), slurp(path("err"))};
    }

    ToolRun pack(const std::string& settings, const std::string& output = "Setup.exe", const std::string& env = "") {
        spit(path("setup.toml"), settings);
        return run("pack " + path("setup.toml").string() + " -o " + path(output).string() + " --stub " +
                       path("stub.exe").string(),
                   env);
    }

    fs::path dir_;
};

TEST_F(ReleaseTest, PrivilegesSetTheManifestsLevelAndInspectShowsIt) {
    struct Case { std::string line; ExecutionLevel level; } cases[] = {
        {"", ExecutionLevel::highestAvailable},
        {"privileges = \"highest\"\n", ExecutionLevel::highestAvailable},
        {"privileges = \"admin\"\n", ExecutionLevel::requireAdministrator},
        {"privileges = \"user\"\n", ExecutionLevel::asInvoker},
    };
    for (const Case& c : cases) {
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
    ToolRun bad = pack(std::string("privileges = \"root\"\n") + kSettings);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("privileges: must be"), std::string::npos) << bad.err;

    spit(path("stub.exe"), peWithResources(PeArch::x86, "<assembly/>"));
    ToolRun noSlot = pack(kSettings);
    EXPECT_EQ(noSlot.exitCode, 1);
    EXPECT_NE(noSlot.err.find("privileges"), std::string::npos) << noSlot.err;
    EXPECT_FALSE(fs::exists(path("Setup.exe")));
}

// A one-image .ico, enough for the icon check.
std::string smallIcon() {
    std::string dib = le32(40) + le32(16) + le32(32) + std::string("\x01\x00\x20\x00", 4) + std::string(24, '\0') +
                      std::string(16 * 16 * 4 + 64, '\x7f');
    return std::string("\0\0\1\0\1\0", 6) + std::string("\x10\x10\x00\x00\x01\x00\x20\x00", 8) +
           le32(static_cast<uint32_t>(dib.size())) + le32(22) + dib;
}

ByteString payloadOf(const fs::path& installer) {
    return inspectPeFile(bytes(slurp(installer))).payload;
}

TEST_F(ReleaseTest, UnpackedProjectPacksIntoTheSamePayload) {
    spit(path("app.ico"), smallIcon());
    spit(path("app") / "My App.exe", "MZ app");
    const std::string settings = std::string("name = \"示例\"\nfolder = \"app\"\nicon = \"app.ico\"\n") +
        "processes_to_end = [\"hello.exe\", \"助手.exe\"]\nhelp_page = \"https://example.com/帮助\"\n" +
        "[agreement]\ntitle = \"协议\"\ntext = \"第一行\\n“第二行”\\t\\\"引号\\\" \\\\ 反斜杠\"\n" +
        "[install]\ntext = \"请选择\"\n" +
        "[run]\nprogram = \"My App.exe\"\narguments = \"--first \\\"run\\\"\"\n" +
        "[shortcut]\ntarget = \"数据/说明.txt\"\ndescription = \"说明|\"\n";
    ToolRun first = pack(settings);
    ASSERT_EQ(first.exitCode, 0) << first.err;

    ToolRun unpack = run("unpack " + path("Setup.exe").string() + " " + path("project").string());
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    EXPECT_EQ(slurp(path("project") / "files" / gbk("示例") / gbk("数据") / gbk("说明.txt")), gbk("中文内容"));
    EXPECT_EQ(slurp(path("project") / "agreement.txt"), "第一行\n“第二行”\t\"引号\" \\ 反斜杠");
    EXPECT_EQ(slurp(path("project") / "app.ico"), smallIcon());

    ToolRun again = run("pack " + (path("project") / "onesetup.toml").string() + " -o " + path("Again.exe").string() +
                        " --stub " + path("stub.exe").string());
    ASSERT_EQ(again.exitCode, 0) << again.err << slurp(path("project") / "onesetup.toml");
    EXPECT_EQ(str(payloadOf(path("Again.exe"))), str(payloadOf(path("Setup.exe"))))
        << slurp(path("project") / "onesetup.toml");

    ToolRun twice = run("unpack " + path("Setup.exe").string() + " " + path("project").string());
    EXPECT_EQ(twice.exitCode, 1) << "an existing project is never overwritten";
}

} // namespace
