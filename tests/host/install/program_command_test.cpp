/*
 * Checks how a command text is split into a program below the install folder and its arguments,
 * and how the two are joined again into a quoted command line. The file test is passed in as a
 * callback, so no disk is touched: each test answers from its own data and records the paths it
 * was asked about. Those recorded paths then show that the search stayed inside the folder.
 */
#include "test_support.h"

#include "install/program_command.h"

#include <gtest/gtest.h>

#include <set>

using namespace onesetup;
using namespace onesetup::test;

namespace {

TEST(ProgramCommand, ProgramIsSettledInsideTheInstallFolderAndStartedQuoted) {
    // The blanks in this folder matter: unquoted, the line could be cut at "C:\Program", so the
    // expected lines carry quotes around folder and program together.
    const std::string pf86 = "C:\\Program Files (x86)\\";
    struct Case {
        const char* what;
        std::string folder;
        // An empty set means that no lookup succeeds, which exercises the fallback.
        std::set<std::string> files;  // relative to the folder
        std::string command;
        // The expected line has a blank after the closing quote only when there are arguments.
        // Blanks before the arguments are dropped, those within them stay: "-a  -b" keeps both.
        std::string program, arguments, line;
    } cases[] = {
        {"blanks in folder and program", pf86, {"My App\\My App.exe"}, "My App\\My App.exe /x \"q r\"",
         "My App\\My App.exe", "/x \"q r\"", "\"" + pf86 + "My App\\My App.exe\" /x \"q r\""},
        {"plain program with arguments", "D:\\Apps\\", {"abc\\abc.exe"}, "abc\\abc.exe /first",
         "abc\\abc.exe", "/first", "\"D:\\Apps\\abc\\abc.exe\" /first"},
        {"no arguments", pf86, {"My App\\My App.exe"}, "My App\\My App.exe",
         "My App\\My App.exe", "", "\"" + pf86 + "My App\\My App.exe\""},
        {"quoted first token", pf86, {}, "\"My App\\run me.exe\"  -a  -b",
         "My App\\run me.exe", "-a  -b", "\"" + pf86 + "My App\\run me.exe\" -a  -b"},
        {"quoted first token without closing quote", pf86, {}, "\"My App\\run me.exe",
         "My App\\run me.exe", "", "\"" + pf86 + "My App\\run me.exe\""},
        {"quoted name gets .exe as Windows adds it", pf86, {"My App\\run me.exe"}, "\"My App\\run me\" x",
         "My App\\run me.exe", "x", "\"" + pf86 + "My App\\run me.exe\" x"},
        {".exe added to a name without extension", pf86, {"My App\\My App.exe"}, "My App\\My App -a",
         "My App\\My App.exe", "-a", "\"" + pf86 + "My App\\My App.exe\" -a"},
        // Windows takes the shortest part that names a program.
        {"shortest existing prefix", "D:\\A\\", {"a.exe", "a b.exe"}, "a b", "a.exe", "b", "\"D:\\A\\a.exe\" b"},
        {"a folder with a dotted name is no program", "D:\\A\\", {"v1.2 tools\\x.exe"}, "v1.2 tools\\x.exe -q",
         "v1.2 tools\\x.exe", "-q", "\"D:\\A\\v1.2 tools\\x.exe\" -q"},
        {"nothing exists: up to the first blank", "D:\\A\\", {}, "tool.exe  /a b", "tool.exe", "/a b",
         "\"D:\\A\\tool.exe\" /a b"},
        {"tab as blank", "D:\\A\\", {"t.exe"}, "t.exe\t-v", "t.exe", "-v", "\"D:\\A\\t.exe\" -v"},
        {"GBK names with blanks", "D:\\" + gbk("软件") + "\\", {gbk("示例 程序") + "\\" + gbk("主 程序.exe")},
         gbk("示例 程序") + "\\" + gbk("主 程序.exe") + " -k", gbk("示例 程序") + "\\" + gbk("主 程序.exe"), "-k",
         "\"D:\\" + gbk("软件") + "\\" + gbk("示例 程序") + "\\" + gbk("主 程序.exe") + "\" -k"},
        {"empty", "D:\\A\\", {}, "", "", "", "\"D:\\A\\\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> looked;
        // The prefix is compared first, so substr is reached only when the path is at least as
        // long as the folder; a shorter one would make it throw. Names match by exact letter case.
        FileTest isFile = [&](const Text& path) {
            looked.push_back(path.str());
            return path.str().compare(0, c.folder.size(), c.folder) == 0 && c.files.count(path.str().substr(c.folder.size()));
        };
        ProgramCommand r = resolveProgramCommand(Text(c.folder), Text(c.command), isFile);
        EXPECT_EQ(r.program.str(), c.program) << c.what;
        EXPECT_EQ(r.arguments.str(), c.arguments) << c.what;
        EXPECT_EQ(quotedCommandLine(Text(c.folder), r).str(), c.line) << c.what;
        // The folder ends in a backslash, so a sibling such as "D:\Apps2" would not pass as
        // "D:\Apps\".
        for (const std::string& path : looked)
            EXPECT_EQ(path.compare(0, c.folder.size(), c.folder), 0) << c.what << ": looked outside at " << path;
    }
}

// The first candidates Windows would try for the unquoted line are outside
// the install folder; none of them is ever tested.
TEST(ProgramCommand, NoNameOutsideTheInstallFolderIsTested) {
    std::vector<std::string> looked;
    // Answering false each time keeps the search going through its last candidate.
    resolveProgramCommand("C:\\Program Files (x86)\\", "App\\App.exe -x",
                          [&](const Text& path) { looked.push_back(path.str()); return false; });
    // Comparing the whole list fixes order and number too: first the text up to the blank, then
    // all of it. One extra lookup, say "C:\Program.exe", would fail here.
    EXPECT_EQ(looked, (std::vector<std::string>{"C:\\Program Files (x86)\\App\\App.exe",
                                                "C:\\Program Files (x86)\\App\\App.exe -x"}));
}

} // namespace
