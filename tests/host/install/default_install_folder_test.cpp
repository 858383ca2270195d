#include "fake_machine.h"
#include "test_support.h"

#include "install/default_install_folder.h"

#include <gtest/gtest.h>

using namespace onesetup;
using namespace onesetup::test;

namespace {

const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

struct Machine {
    Journal journal;
    FakeRegistry registry{journal};
    FakeFiles files{journal};
};

TEST(RegistryPaths, SplitAtTheLastBackslashUnlessTheKeyIsNamedAlone) {
    struct Case { std::string path, key, value; } cases[] = {
        {"SOFTWARE\\App\\", "SOFTWARE\\App\\", ""},
        {"SOFTWARE\\App\\UninstallString", "SOFTWARE\\App", "UninstallString"},
        {"NoBackslash", "NoBackslash", ""},
        {"\\Value", "", "Value"},
        // The second byte of this character is 0x5C: the search for the last
        // separator steps over it, the test of the last byte does not.
        {"Key\\\xB0\x5C" "x", "Key", "\xB0\x5C" "x"},
        {"Key\\\xB0\x5C", "Key\\\xB0\x5C", ""},
        {"\xB0\x5CValue", "\xB0\x5CValue", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        RegistryPath p = splitRegistryPath(Text(c.path));
        EXPECT_EQ(p.keyPath.str(), c.key) << hex(c.path);
        EXPECT_EQ(p.valueName.str(), c.value) << hex(c.path);
    }
}

TEST(RegistryPaths, RootNumbersNameThePredefinedKeys) {
    EXPECT_EQ(registryRoot(1), kHkeyClassesRoot);
    EXPECT_EQ(registryRoot(2), kHkeyCurrentConfig);
    EXPECT_EQ(registryRoot(3), kHkeyCurrentUser);
    EXPECT_EQ(registryRoot(4), kHkeyLocalMachine);
    EXPECT_EQ(registryRoot(5), kHkeyUsers);
    EXPECT_EQ(registryRoot(0), 0);
    EXPECT_EQ(registryRoot(6), 0);
    // Windows sign-extends the 32-bit handle values in a 64-bit process.
    EXPECT_EQ(static_cast<int64_t>(kHkeyLocalMachine), static_cast<int64_t>(static_cast<int32_t>(0x80000002u)));
}

TEST(NativeArchitecture, OnlyIa64AndAmd64CountAsSixtyFourBit) {
    struct Case { uint16_t architecture, reserved; bool is64; } cases[] = {
        {9, 0, true},   // AMD64
        {6, 0, true},   // IA64
        {0, 0, false},  // x86
        {5, 0, false},  // ARM
        {12, 0, false}, // ARM64
        // The reserved word after the architecture is read with it.
        {9, 1, false},
    };
    for (const Case& c : cases) {
        Machine m;
        m.registry.architecture = c.architecture;
        m.registry.architectureReserved = c.reserved;
        EXPECT_EQ(isNative64Bit(m.registry), c.is64) << c.architecture << "/" << c.reserved;
    }
}

// The order of calls for the three kinds of process the installer runs as.
TEST(RegistryReads, CallOrderFollowsTheProcessKind) {
    const std::string key = kUninstall + "App";
    struct Case {
        const char* what;
        uint16_t architecture;
        bool underWow64;
        Journal exists, read;
    } cases[] = {
        {"32-bit Windows", 0, false,
         {"open HKLM " + key + "\\ 0x20019", "close"},
         {"open HKLM " + key + " 0x20019", "query UninstallString", "query UninstallString into 7", "close"}},
        {"x86 installer on 64-bit Windows", 9, true,
         {"disable redirection", "open HKLM " + key + "\\ 0x20119", "close", "revert redirection"},
         {"disable redirection", "open HKLM " + key + " 0x101", "disable reflection", "query UninstallString",
          "query UninstallString into 7", "enable reflection", "close", "revert redirection"}},
        // A 64-bit process is not redirected: no redirection or reflection call.
        {"x64 installer", 9, false,
         {"open HKLM " + key + "\\ 0x20119", "close"},
         {"open HKLM " + key + " 0x101", "query UninstallString", "query UninstallString into 7", "close"}},
    };
    for (const Case& c : cases) {
        Machine m;
        m.registry.architecture = c.architecture;
        m.registry.underWow64 = c.underWow64;
        m.registry.setValue(true, key, "UninstallString", std::string("D:\\x.y\0", 7));
        m.registry.setValue(false, key, "UninstallString", std::string("D:\\x.y\0", 7));
        EXPECT_EQ(registryEntryExists(m.registry, 4, Text(key + "\\")), 1) << c.what;
        EXPECT_EQ(m.journal, c.exists) << c.what;
        m.journal.clear();
        EXPECT_EQ(readRegistryText(m.registry, 4, Text(key + "\\UninstallString")).str(), "D:\\x.y") << c.what;
        EXPECT_EQ(m.journal, c.read) << c.what;
    }
}

TEST(RegistryReads, RefusedRedirectionLeavesTheRegistryUntouched) {
    Machine m;
    m.registry.underWow64 = true;
    m.registry.redirectionRefused = true;
    m.registry.setValue(true, "SOFTWARE\\App", "V", "data");
    EXPECT_EQ(registryEntryExists(m.registry, 4, "SOFTWARE\\App\\V"), 0);
    EXPECT_TRUE(readRegistryBytes(m.registry, 4, "SOFTWARE\\App\\V").empty());
    EXPECT_EQ(m.journal, (Journal{"disable redirection", "disable redirection"}));
}

TEST(RegistryReads, ValuesCountOnlyWithDataAndReadAsRawBytes) {
    Machine m;
    m.registry.setValue(true, "SOFTWARE\\App", "Empty", "");
    m.registry.setValue(true, "SOFTWARE\\App", "Text", std::string("ab\0cd\0", 6));
    EXPECT_EQ(registryEntryExists(m.registry, 4, "SOFTWARE\\App\\Empty"), 0);
    EXPECT_EQ(registryEntryExists(m.registry, 4, "SOFTWARE\\App\\Missing"), 0);
    EXPECT_EQ(registryEntryExists(m.registry, 4, "SOFTWARE\\Other\\"), 0);
    EXPECT_EQ(registryEntryExists(m.registry, 4, "SOFTWARE\\App\\Text"), 1);
    EXPECT_EQ(str(readRegistryBytes(m.registry, 4, "SOFTWARE\\App\\Text")), std::string("ab\0cd\0", 6));
    EXPECT_EQ(readRegistryText(m.registry, 4, "SOFTWARE\\App\\Text").str(), "ab");
    EXPECT_TRUE(readRegistryBytes(m.registry, 4, "SOFTWARE\\App\\Missing").empty());
    EXPECT_TRUE(readRegistryBytes(m.registry, 3, "SOFTWARE\\App\\Text").empty()) << "only HKLM holds it";
}

// One machine per row: program-files folders, what the registry holds and
// which folders exist decide the proposal.
TEST(DefaultInstallFolder, ProposalTable) {
    const std::string pf = "C:\\Program Files", pf86 = "C:\\Program Files (x86)";
    struct Case {
        const char* what;
        std::string name;
        std::vector<std::string> folders;
        std::string uninstall;  // "-" for no entry, "=" for an entry without the value
        bool only32BitView;
        std::string expected;
    } cases[] = {
        {"both program-files folders", "App", {pf, pf86}, "-", false, pf86},
        {"only Program Files", "App", {pf}, "-", false, pf},
        {"no program-files folder", "App", {}, "-", false, "C:\\"},
        {"earlier installation present", "App", {pf, pf86, "D:\\Tools", "D:\\Tools\\App"},
         "D:\\Tools\\App\\uninst.exe", false, "D:\\Tools\\"},
        {"earlier installation deleted", "App", {pf, pf86, "D:\\Tools"}, "D:\\Tools\\App\\uninst.exe", false, pf86},
        {"quoted uninstall string", "App", {pf86, "D:\\Tools\\App"}, "\"D:\\Tools\\App\\uninst.exe\" /S", false, pf86},
        // "\\App" first stands at the start of "\\AppData": cut there, and the
        // name is looked for in D:\ .
        {"earlier longer folder name", "App", {pf86, "D:\\App", "D:\\AppData\\App"},
         "D:\\AppData\\App\\uninst.exe", false, "D:\\"},
        {"earlier longer folder name, no App beside it", "App", {pf86, "D:\\AppData\\App"},
         "D:\\AppData\\App\\uninst.exe", false, pf86},
        {"other letter case", "App", {pf86, "D:\\Tools\\app"}, "D:\\Tools\\app\\uninst.exe", false, pf86},
        {"missing value, no \\App folder", "App", {pf86}, "=", false, pf86},
        // P becomes "\\": the root of the installer's own drive.
        {"missing value, \\App present", "App", {pf86, "\\App"}, "=", false, "\\"},
        {"string without the name", "App", {pf86, "\\App"}, "D:\\Other\\uninst.exe", false, "\\"},
        {"empty name", "", {pf, "D:\\Tools"}, "D:\\Tools\\uninst.exe", false, pf},
        {"entry only in the 32-bit view", "App", {pf, pf86, "D:\\Tools\\App"}, "D:\\Tools\\App\\uninst.exe", true,
         pf86},
        {"uninstall string ending at the folder", "App", {pf86, "E:\\App"}, "E:\\App", false, "E:\\"},
        {"GBK name", gbk("示例"), {pf86, "D:\\" + gbk("软件") + "\\" + gbk("示例")},
         "D:\\" + gbk("软件") + "\\" + gbk("示例") + "\\uninst.exe", false, "D:\\" + gbk("软件") + "\\"},
    };
    for (const Case& c : cases) {
        Machine m;
        m.registry.architecture = kProcessorArchitectureAmd64;
        m.files.folders.insert(c.folders.begin(), c.folders.end());
        std::string key = kUninstall + c.name;
        if (c.uninstall == "=") m.registry.addKey(true, key);
        else if (c.uninstall != "-") m.registry.setValue(!c.only32BitView, key, "UninstallString", c.uninstall + '\0');
        EXPECT_EQ(computeDefaultInstallFolder(Text(c.name), m.files, m.registry).str(), c.expected) << c.what;
    }
}

// The x64 installer reads the 64-bit view without turning redirection off,
// and so finds the earlier installation; the x86 one does the same through
// the redirection and reflection calls.
TEST(DefaultInstallFolder, EarlierInstallationIsFoundByBothBuilds) {
    for (bool underWow64 : {false, true}) {
        Machine m;
        m.registry.underWow64 = underWow64;
        // A 64-bit Windows refuses to turn redirection off in a 64-bit process.
        m.registry.redirectionRefused = !underWow64;
        m.files.folders = {"C:\\Program Files", "C:\\Program Files (x86)", "D:\\Apps\\Tool"};
        m.registry.setValue(true, kUninstall + "Tool", "UninstallString", std::string("D:\\Apps\\Tool\\u.exe\0", 19));
        EXPECT_EQ(computeDefaultInstallFolder("Tool", m.files, m.registry).str(), "D:\\Apps\\") << underWow64;
    }
}

} // namespace
