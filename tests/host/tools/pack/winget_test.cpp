// `onesetup winget`: manifests from finished installers that the published
// schemas accept and whose values are the installer's own, the refusals
// that name the setting to add, the detection script, and the exit-code
// table that the manifests, docs/unattended.md and the installer share.
#include "pack_files.h"

#include "winget_manifest.h"

#include "install/exit_code.h"
#include "install/installer_state.h"
#include "install/registration.h"
#include "platform/lifecycle_platform.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>
#include <sys/wait.h>

#include <map>
#include <regex>

using namespace onesetup;
using namespace onesetup::test;
namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exitCode;
    std::string out, err;
};

std::string sha256Of(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", d[i]);
        hex += two;
    }
    return hex;
}

const char kPackable[] = R"(name = "示例程序"
folder = "app"
[version]
product_version = "2.0.0.0"
company = "示例公司"
copyright = "© 2026 示例公司"
[uninstall]
enabled = true
publisher = "示例公司"
help_link = "https://example.com/support"
[unattended]
allowed = true
)";

class WingetTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("onesetup-winget-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        spit(dir_ / "stub-x86.exe", peWithResources(PeArch::x86));
        spit(dir_ / "stub-x64.exe", peWithResources(PeArch::x64));
        spit(dir_ / "app" / "hello.exe", "MZ hello");
    }
    void TearDown() override { fs::remove_all(dir_); }

    ToolRun run(const std::string& args, const std::string& env = "") {
        const std::string cmd = env + " " + ONESETUP_TOOL + " " + args + " >" + (dir_ / "out").string() + " 2>" +
                                (dir_ / "err").string();
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
    }
    // An installer packed from these settings onto the arch's stub.
    std::string installer(const std::string& settings, const std::string& arch, const std::string& name) {
        spit(dir_ / "setup.toml", settings);
        ToolRun r = run("pack " + (dir_ / "setup.toml").string() + " -o " + (dir_ / name).string() + " --arch " + arch +
                        " --stub " + (dir_ / ("stub-" + arch + ".exe")).string() + " --quiet");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return (dir_ / name).string();
    }
    // The schemas' verdict on the manifests in `folder`: "valid" or the problems.
    std::string validated(const fs::path& folder) {
        std::string files;
        for (const auto& e : fs::directory_iterator(folder)) files += " " + e.path().string();
        const std::string cmd = std::string("python3 ") + ONESETUP_SOURCE_DIR +
                                "/tests/host/tools/pack/validate-winget-manifests " + ONESETUP_SOURCE_DIR +
                                "/tests/data/winget-schemas" + files + " >" + (dir_ / "schema").string() + " 2>&1";
        std::system(cmd.c_str());
        std::string verdict = slurp(dir_ / "schema");
        while (!verdict.empty() && verdict.back() == '\n') verdict.pop_back();
        return verdict;
    }
    std::string manifestArgs(const std::vector<std::string>& installers, const std::string& out) {
        std::string args = "winget";
        for (const std::string& i : installers) args += " " + i;
        for (std::size_t n = 0; n < installers.size(); ++n) args += " --url https://example.com/dl/" + std::to_string(n) + ".exe";
        return args + " --id Example.SampleApp --out " + (dir_ / out).string() +
               " --license Proprietary --short-description '一个示例程序'";
    }

    fs::path dir_;
};

// x64 alone, x86 alone and both: three manifests each, valid by the
// schemas, with the values the installer itself carries.
TEST_F(WingetTest, ManifestsForEachArchitectureAreValidAndCarryTheInstallersValues) {
    const std::string x64 = installer(kPackable, "x64", "Setup.exe");
    const std::string x86 = installer(kPackable, "x86", "Setup-x86.exe");
    struct Case {
        const char* what;
        std::vector<std::string> installers;
        std::vector<std::string> archs;
    } cases[] = {
        {"x64", {x64}, {"x64"}},
        {"x86", {x86}, {"x86"}},
        {"both", {x64, x86}, {"x64", "x86"}},
    };
    for (const Case& c : cases) {
        ToolRun r = run(manifestArgs(c.installers, c.what), "SOURCE_DATE_EPOCH=1767225600");
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.err;
        const fs::path out = dir_ / c.what;
        EXPECT_EQ(validated(out), "valid") << c.what;
        const std::string in = slurp(out / "Example.SampleApp.installer.yaml");
        const std::string locale = slurp(out / "Example.SampleApp.locale.zh-CN.yaml");
        const std::string version = slurp(out / "Example.SampleApp.yaml");
        for (const char* line : {"PackageVersion: \"2.0.0.0\"\n", "InstallerType: exe\n", "UpgradeBehavior: install\n",
                                 "  Silent: \"/S\"\n", "  InstallLocation: \"/D=<INSTALLPATH>\"\n",
                                 "  Log: \"\\\"/LOG=<LOGPATH>\\\"\"\n", "ReleaseDate: \"2026-01-01\"\n",
                                 "  ProductCode: \"示例程序\"\n", "    DisplayVersion: \"2.0.0.0\"\n",
                                 "  - DisplayName: \"示例程序\"\n", "    Publisher: \"示例公司\"\n"})
            EXPECT_NE(in.find(line), std::string::npos) << c.what << ": " << line << in;
        for (const char* line : {"Publisher: \"示例公司\"\n", "PackageName: \"示例程序\"\n", "License: \"Proprietary\"\n",
                                 "PublisherSupportUrl: \"https://example.com/support\"\n",
                                 "Copyright: \"© 2026 示例公司\"\n", "ShortDescription: \"一个示例程序\"\n"})
            EXPECT_NE(locale.find(line), std::string::npos) << c.what << ": " << line << locale;
        EXPECT_NE(version.find("DefaultLocale: \"zh-CN\"\n"), std::string::npos) << version;
        for (std::size_t n = 0; n < c.installers.size(); ++n) {
            const std::string entry = "- Architecture: " + c.archs[n] + "\n";
            const std::size_t at = in.find(entry);
            ASSERT_NE(at, std::string::npos) << c.what << in;
            const std::string rest = in.substr(at);
            EXPECT_NE(rest.find("  InstallerUrl: \"https://example.com/dl/" + std::to_string(n) + ".exe\"\n"),
                      std::string::npos) << c.what << in;
            EXPECT_NE(rest.find("  InstallerSha256: " + sha256Of(slurp(c.installers[n])) + "\n"), std::string::npos)
                << c.what << in;
        }
    }
    // The schemas have teeth: a type winget does not know is refused.
    std::string in = slurp(dir_ / "both" / "Example.SampleApp.installer.yaml");
    in.replace(in.find("InstallerType: exe"), 18, "InstallerType: onesetup");
    spit(dir_ / "both" / "Example.SampleApp.installer.yaml", in);
    EXPECT_NE(validated(dir_ / "both").find("InstallerType"), std::string::npos);
}

// Every failure a silent install reports, with its winget response; 0 is
// success and never listed.
TEST_F(WingetTest, ExpectedReturnCodesAreTheInstallersExitCodeTable) {
    ToolRun r = run(manifestArgs({installer(kPackable, "x64", "Setup.exe")}, "m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string in = slurp(dir_ / "m" / "Example.SampleApp.installer.yaml");
    std::string expected = "ExpectedReturnCodes:\n";
    for (const SilentExitCodeRow& row : kSilentFailureCodes)
        expected += "- InstallerReturnCode: " + std::to_string(exitCodeNumber(row.code)) + "\n  ReturnResponse: " +
                    row.wingetResponse + "\n";
    EXPECT_NE(in.find(expected + "UpgradeBehavior"), std::string::npos) << in;
    EXPECT_NE(in.find("- InstallerReturnCode: 1618\n  ReturnResponse: installInProgress\n"), std::string::npos) << in;
}

// docs/unattended.md shows administrators the same table: each code, its
// winget response, in the same order.
TEST(ExitCodeTable, TheAdministratorsTableIsTheInstallersTable) {
    const std::string doc = slurp(fs::path(ONESETUP_SOURCE_DIR) / "docs" / "unattended.md");
    const std::size_t start = doc.find("## Exit codes");
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = doc.find("\n\n", doc.find("| code |", start));
    std::istringstream table(doc.substr(start, end - start));
    std::vector<std::pair<std::string, std::string>> rows;
    const std::regex row(R"(^\| (\d+) \| .* \| `?([A-Za-z]*)`? \|$)");
    for (std::string line; std::getline(table, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) rows.push_back({m[1], m[2]});
    }
    std::vector<std::pair<std::string, std::string>> expected = {{"0", ""}};
    for (const SilentExitCodeRow& r : kSilentFailureCodes)
        expected.push_back({std::to_string(exitCodeNumber(r.code)), r.wingetResponse});
    EXPECT_EQ(rows, expected);
}

// What winget cannot use is refused, each problem named with the setting or
// flag that mends it, and nothing is written.
TEST_F(WingetTest, RefusalsNameTheSettingToAdd) {
    auto without = [](const std::string& line) {
        std::string s = kPackable;
        s.erase(s.find(line), line.size());
        return s;
    };
    const std::string good = installer(kPackable, "x64", "Setup.exe");
    const std::string noUnattended = installer(without("[unattended]\nallowed = true\n"), "x64", "NoUnattended.exe");
    const std::string noEntry = installer(without("[uninstall]\nenabled = true\npublisher = \"示例公司\"\nhelp_link = \"https://example.com/support\"\n"),
                                          "x64", "NoEntry.exe");
    const std::string noVersion = installer(without("product_version = \"2.0.0.0\"\n"), "x64", "NoVersion.exe");
    const std::string noPublisher =
        installer(without("publisher = \"示例公司\"\n").replace(std::string(kPackable).find("company"), 0, "#"), "x64",
                  "NoPublisher.exe");
    std::string otherVersion = kPackable;
    otherVersion.replace(otherVersion.find("2.0.0.0"), 7, "2.0.0.1");
    const std::string x86Other = installer(otherVersion, "x86", "Other-x86.exe");
    const std::string out = " --out " + (dir_ / "refused").string();
    const std::string needed = " --license Proprietary --short-description 一个示例程序";
    struct Case {
        const char* what;
        std::string args, message;
    } cases[] = {
        {"no unattended runs", noUnattended + " --id A.B --url https://e.x/a" + out + needed, "`[unattended] allowed = true`"},
        {"no entry", noEntry + " --id A.B --url https://e.x/a" + out + needed, "`[uninstall] enabled = true`"},
        {"no version", noVersion + " --id A.B --url https://e.x/a" + out + needed, "`[version] product_version`"},
        {"no publisher", noPublisher + " --id A.B --url https://e.x/a" + out + needed, "--publisher"},
        {"no licence", good + " --id A.B --url https://e.x/a" + out + " --short-description 一个示例程序", "--license is required"},
        {"no description", good + " --id A.B --url https://e.x/a" + out + " --license MIT", "--short-description is required"},
        {"no identifier", good + " --url https://e.x/a" + out + needed, "--id is required"},
        {"identifier of one part", good + " --id SampleApp --url https://e.x/a" + out + needed, "--id SampleApp: two to eight parts"},
        {"address per installer", good + " " + x86Other + " --id A.B --url https://e.x/a" + out + needed, "one --url per installer, in the same order (2 installers, 1 address)"},
        {"no web address", good + " --id A.B --url ftp://e.x/a" + out + needed, "--url ftp://e.x/a: not an http://"},
        {"two of one arch", good + " " + good + " --id A.B --url https://e.x/a --url https://e.x/b" + out + needed,
         "both installers are x64"},
        {"two versions", good + " " + x86Other + " --id A.B --url https://e.x/a --url https://e.x/b" + out + needed,
         "differ in version"},
        {"a file that is no installer", (dir_ / "stub-x64.exe").string() + " --id A.B --url https://e.x/a" + out + needed,
         "not an onesetup installer"},
    };
    for (const Case& c : cases) {
        ToolRun r = run("winget " + c.args);
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "refused")) << c.what;
    }
}

// The execution level the installer's manifest asks for, as winget reads it.
TEST_F(WingetTest, ScopeAndElevationFollowThePrivileges) {
    struct Case {
        const char *privileges, *scope, *elevation;
    } cases[] = {
        {"highest", nullptr, "elevatesSelf"},
        {"admin", "machine", "elevatesSelf"},
        {"user", "user", "elevationProhibited"},
    };
    for (const Case& c : cases) {
        const std::string setup =
            installer(std::string("privileges = \"") + c.privileges + "\"\n" + kPackable, "x64", std::string(c.privileges) + ".exe");
        ToolRun r = run(manifestArgs({setup}, c.privileges));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string in = slurp(dir_ / c.privileges / "Example.SampleApp.installer.yaml");
        EXPECT_EQ(in.find("  Scope: ") != std::string::npos, c.scope != nullptr) << c.privileges << in;
        if (c.scope) { EXPECT_NE(in.find(std::string("  Scope: ") + c.scope + "\n"), std::string::npos) << in; }
        EXPECT_NE(in.find(std::string("  ElevationRequirement: ") + c.elevation + "\n"), std::string::npos) << in;
        EXPECT_EQ(validated(dir_ / c.privileges), "valid") << c.privileges;
        // The text form says what the scope means; the JSON form gives the
        // manifest's value, or null where the manifest states none.
        ToolRun shown = run("inspect " + setup);
        EXPECT_NE(shown.out.find(std::string("winget scope: ") + (c.scope ? c.scope : "not stated") + " ("),
                  std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find(std::string("winget elevation: ") + c.elevation + "\n"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("winget product code: \"示例程序\"\n"), std::string::npos) << shown.out;
        ToolRun json = run("inspect --json " + setup);
        EXPECT_NE(json.out.find(std::string("\"winget\": {\"scope\": ") + (c.scope ? "\"" + std::string(c.scope) + "\"" : "null") +
                                ", \"elevation\": \"" + c.elevation + "\", \"product_code\": \"示例程序\"}"),
                  std::string::npos) << json.out;
    }
    // Without an entry there is nothing for winget to find the package by.
    std::string noEntry = kPackable;
    noEntry.erase(noEntry.find("[uninstall]"), noEntry.find("[unattended]") - noEntry.find("[uninstall]"));
    const std::string setup = installer(noEntry, "x64", "NoEntry.exe");
    EXPECT_NE(run("inspect " + setup).out.find("winget product code: none (no Apps & Features entry)\n"), std::string::npos);
    EXPECT_NE(run("inspect --json " + setup).out.find("\"product_code\": null}"), std::string::npos);
}

// Each text the publisher gives is checked against the lengths the schema
// allows, counted in characters, before anything is written; the limits
// are the schema's own and the publisher's page states them.
TEST_F(WingetTest, EachTextIsCheckedAgainstTheSchemasLengths) {
    const std::string setup = installer(kPackable, "x64", "Setup.exe");
    const std::string doc = slurp(fs::path(ONESETUP_SOURCE_DIR) / "docs" / "winget.md");
    for (const tools::WingetTextLimit& l : tools::kWingetTextLimits) {
        SCOPED_TRACE(l.field);
        const std::string lengths = std::to_string(l.min) + " to " + std::to_string(l.max);
        const std::string cmd = "python3 -c 'import json,sys; p = json.load(open(sys.argv[1]))[\"properties\"][sys.argv[2]]; "
                                "print(p[\"minLength\"], \"to\", p[\"maxLength\"])' " +
                                std::string(ONESETUP_SOURCE_DIR) + "/tests/data/winget-schemas/manifest.defaultLocale.1.10.0.json " +
                                l.field + " >" + (dir_ / "schema").string();
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(slurp(dir_ / "schema"), lengths + "\n");
        EXPECT_NE(doc.find(std::string("| `") + l.field + "` | `" + l.flag + "` | " + lengths + " |"), std::string::npos);
        if (l.flag[0] != '-') continue;
        for (std::size_t n : {l.min - 1, l.min, l.max, l.max + 1}) {
            std::map<std::string, std::string> given = {{"--license", "Proprietary"}, {"--short-description", "一个示例程序"}};
            given[l.flag].clear();
            for (std::size_t i = 0; i < n; ++i) given[l.flag] += "字";
            const std::string folder = std::string(l.field) + std::to_string(n);
            std::string args = "winget " + setup + " --url https://example.com/dl/0.exe --id Example.SampleApp --out " +
                               (dir_ / folder).string();
            for (const auto& [flag, value] : given) args += " " + flag + " '" + value + "'";
            ToolRun r = run(args);
            if (n >= l.min && n <= l.max) {
                EXPECT_EQ(r.exitCode, 0) << n << ": " << r.err;
                EXPECT_EQ(validated(dir_ / folder), "valid") << n;
            } else {
                EXPECT_EQ(r.exitCode, 1) << n;
                EXPECT_NE(r.err.find(lengths + " characters"), std::string::npos) << n << ": " << r.err;
                EXPECT_FALSE(fs::exists(dir_ / folder)) << n;
            }
        }
    }
}

// Addresses past the schema's 2048 characters: one the publisher gives is
// refused; a help link the installer carries (pack takes any length) is
// left out of manifests that stay valid, and said so.
TEST_F(WingetTest, AnAddressPastTheSchemasLengthIsRefusedOrLeftOut) {
    const std::string longUrl = "https://example.com/" + std::string(2048 - 20 + 1, 'a');
    std::string settings = kPackable;
    settings.replace(settings.find("https://example.com/support"), 27, longUrl);
    const std::string setup = installer(settings, "x64", "Setup.exe");
    ToolRun r = run(manifestArgs({setup}, "m"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: `[uninstall] help_link`"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no PublisherSupportUrl"), std::string::npos) << r.err;
    EXPECT_EQ(validated(dir_ / "m"), "valid");
    EXPECT_EQ(slurp(dir_ / "m" / "Example.SampleApp.locale.zh-CN.yaml").find("PublisherSupportUrl"), std::string::npos);

    ToolRun refused = run("winget " + setup + " --url " + longUrl + " --id A.B --out " + (dir_ / "n").string() +
                          " --license MIT --short-description abc");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("not an http:// or https:// address of at most 2048 characters"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dir_ / "n"));
}

// The detection script never replaces the installer it describes, and an
// empty value is refused rather than read as not given.
TEST_F(WingetTest, TheDetectionScriptIsNeverWrittenOverItsInstaller) {
    const std::string setup = installer(kPackable, "x64", "Setup.exe");
    const std::string before = slurp(setup);
    fs::create_symlink(setup, dir_ / "link.exe");
    for (const std::string& script : {setup, (dir_ / "link.exe").string()}) {
        ToolRun r = run("winget " + setup + " --detection-script " + script);
        EXPECT_EQ(r.exitCode, 1) << script;
        EXPECT_NE(r.err.find("is the installer; writing the script there would destroy it"), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(setup), before);
    ToolRun empty = run("winget " + setup + " --detection-script ''");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err.rfind("onesetup: option --detection-script is given an empty value\n", 0), 0u) << empty.err;
}

// The detection script reads the key and the value the installer writes;
// the administrators' page shows the very script the tool writes for its
// example.
TEST_F(WingetTest, DetectionScriptNamesTheEntryTheInstallerWrites) {
    const std::string setup = installer(kPackable, "x64", "Setup.exe");
    ToolRun r = run("winget " + setup + " --detection-script " + (dir_ / "detect.ps1").string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string script = slurp(dir_ / "detect.ps1");
    ASSERT_EQ(script.substr(0, 3), "\xEF\xBB\xBF");

    InstallerState state;
    state.config.softwareName = Text(gbk("示例程序"));
    state.options = optionsFromEntries(readOptionsRecord(inspectPeFile(bytes(slurp(setup))).options).entries);
    std::map<std::string, std::string> written;
    for (const RegistryValue& v : uninstallEntryValues(state, Text("C:\\Apps\\"), 0, Text("20260101")))
        written[v.name.str()] = v.text.str();
    ASSERT_EQ(written["DisplayVersion"], "2.0.0.0");
    EXPECT_NE(script.find(std::string("$key = '") + kUninstallKeyPath + "示例程序'\r\n"), std::string::npos) << script;
    EXPECT_NE(script.find("$entry.GetValue('DisplayVersion')"), std::string::npos) << script;
    EXPECT_NE(script.find("$wanted = '" + written["DisplayVersion"] + "'"), std::string::npos) << script;
    EXPECT_NE(script.find("[Microsoft.Win32.RegistryView]::Registry64"), std::string::npos) << script;
    EXPECT_NE(script.find("'LocalMachine', 'CurrentUser'"), std::string::npos) << script;

    // The page's copy, past its first line (which names the tool's version).
    const std::string doc = slurp(fs::path(ONESETUP_SOURCE_DIR) / "docs" / "deployment.md");
    const std::size_t block = doc.find("```powershell\n# Detection rule for 示例程序 2.0.0.0");
    ASSERT_NE(block, std::string::npos);
    const std::size_t body = doc.find('\n', doc.find('\n', block) + 1) + 1;
    const std::string shown = doc.substr(body, doc.find("```", body) - body);
    std::string tail = script.substr(script.find("\r\n") + 2);
    tail = std::regex_replace(tail, std::regex("\r\n"), "\n");
    EXPECT_EQ(shown, tail);

    ToolRun refused = run("winget " + installer(std::string(kPackable).erase(std::string(kPackable).find("[uninstall]")), "x64",
                                                "NoEntry.exe") +
                          " --detection-script " + (dir_ / "none.ps1").string());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("`[uninstall] enabled = true`"), std::string::npos) << refused.err;
}

} // namespace
