// The command line of an unattended run, as GetCommandLineA hands it over:
// the program's name first, GBK bytes, no escapes.
#include "test_support.h"

#include "install/command_line.h"

#include <gtest/gtest.h>

using namespace onesetup;
using namespace onesetup::test;

namespace {

using P = CommandLineProblem;

TEST(CommandLine, ProgramNameIsSkippedAsWindowsReadsIt) {
    struct Case { std::string line, arguments; } cases[] = {
        {"\"C:\\My Setups\\setup.exe\" /S", "/S"},
        {"\"C:\\My Setups\\setup.exe\"/S", "/S"},  // nothing between the quote and the switch
        {"C:\\setup.exe   /S /RUN", "/S /RUN"},
        {"setup.exe\t/S", "/S"},
        {"setup.exe", ""},
        {"\"C:\\no close quote /S", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(argumentsOf(Text(c.line)).str(), c.arguments) << c.line;
}

struct Case {
    std::string arguments;  // after "setup.exe "
    P problem;
    bool silent, run;
    std::string log, folder;
};

void expectParsed(const Case& c) {
    ParsedCommandLine r = parseCommandLine(Text("\"C:\\dl\\setup.exe\" " + c.arguments));
    EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(c.problem)) << c.arguments;
    if (c.problem != P::none) return;
    EXPECT_EQ(r.switches.silent, c.silent) << c.arguments;
    EXPECT_EQ(r.switches.run, c.run) << c.arguments;
    EXPECT_EQ(r.switches.logFile.str(), c.log) << c.arguments;
    EXPECT_EQ(r.switches.folder.str(), c.folder) << c.arguments;
}

TEST(CommandLine, SwitchesQuotesAndCase) {
    const Case cases[] = {
        {"", P::none, false, false, "", ""},
        {"   ", P::none, false, false, "", ""},
        {"/S", P::none, true, false, "", ""},
        {"/s /run", P::none, true, true, "", ""},
        {"/RUN /S", P::none, true, true, "", ""},
        {"/S /S /RUN /RUN", P::none, true, true, "", ""},  // a flag given twice means the same
        {"\"/S\"", P::none, true, false, "", ""},
        {"/S /LOG=C:\\logs\\setup.log", P::none, true, false, "C:\\logs\\setup.log", ""},
        {"/S /log=\"C:\\my logs\\setup.log\"", P::none, true, false, "C:\\my logs\\setup.log", ""},
        {"\"/LOG=C:\\my logs\\setup.log\" /S", P::none, true, false, "C:\\my logs\\setup.log", ""},
        {"/S /LOG=\\\\server\\share\\setup.log", P::none, true, false, "\\\\server\\share\\setup.log", ""},
        {"/S /LOG=" + gbk("C:\\日志\\安装.log"), P::none, true, false, gbk("C:\\日志\\安装.log"), ""},
    };
    for (const Case& c : cases) expectParsed(c);
}

// /D= is the last switch and runs to the end of the line: blanks, GBK
// characters (some of which end in the byte of "\" or "|") and what looks
// like further switches all belong to the folder.
TEST(CommandLine, FolderRunsToTheEndOfTheLine) {
    const std::string pipeTrail = gbk("亅");       // 81 7C: its second byte is "|"
    const std::string backslashTrail = gbk("癨");  // B0 5C: its second byte is "\"
    ASSERT_EQ(pipeTrail, "\x81\x7C");
    ASSERT_EQ(backslashTrail, "\xB0\x5C");
    const Case cases[] = {
        {"/S /D=C:\\Program Files\\My App", P::none, true, false, "", "C:\\Program Files\\My App"},
        {"/S /D=C:\\Program Files\\My App  \t", P::none, true, false, "", "C:\\Program Files\\My App"},
        {"/S /D=" + gbk("D:\\软件 目录\\示例"), P::none, true, false, "", gbk("D:\\软件 目录\\示例")},
        {"/S /D=D:\\" + pipeTrail + "\\" + backslashTrail, P::none, true, false, "", "D:\\" + pipeTrail + "\\" + backslashTrail},
        {"/S /D=\"C:\\a b\\\"", P::none, true, false, "", "C:\\a b\\"},  // no backslash escape before the quote
        {"/S \"/D=C:\\a b\"", P::none, true, false, "", "C:\\a b"},
        {"/S /d=C:\\x", P::none, true, false, "", "C:\\x"},
        {"/S /D=C:\\x /RUN", P::none, true, false, "", "C:\\x \\RUN"},  // /RUN is part of the folder
        {"/S /LOG=C:\\l.txt /RUN /D=\\\\srv\\apps\\x", P::none, true, true, "C:\\l.txt", "\\\\srv\\apps\\x"},
        {"/S /D=C:\\", P::none, true, false, "", "C:\\"},
        {"/S /D=c:/apps/x", P::none, true, false, "", "c:\\apps\\x"},
        {"/S /D=//srv/apps", P::none, true, false, "", "\\\\srv\\apps"},
    };
    for (const Case& c : cases) expectParsed(c);
}

TEST(CommandLine, RefusedLines) {
    struct Refused { std::string arguments; P problem; };
    const Refused cases[] = {
        {"/X", P::unknownSwitch},
        {"/S /Silent", P::unknownSwitch},
        {"/S install", P::unknownSwitch},
        {"-S", P::unknownSwitch},
        {"/S /D", P::unknownSwitch},
        {"/S /LOG", P::unknownSwitch},
        {"/S /LOG=C:\\a.log /LOG=C:\\a.log", P::repeatedSwitch},
        {"/S /LOG=", P::emptyValue},
        {"/S /LOG=\"\"", P::emptyValue},
        {"/S /D=", P::emptyValue},
        {"/S /D=   ", P::emptyValue},
        {"/S /D=\"\"", P::emptyValue},
        {"/S /D=apps\\x", P::relativePath},
        {"/S /D=\\apps\\x", P::relativePath},  // the root of whichever drive is current
        {"/S /D=C:apps", P::relativePath},
        {"/S /LOG=setup.log", P::relativePath},
        {"/S /D=C:\\a /D=C:\\b", P::invalidPath},  // a second /D= is part of the first
        {"/S /D=C:\\a|b", P::invalidPath},
        {"/S /D=C:\\a\"b\"", P::invalidPath},
        {"/S /D=C:\\a*", P::invalidPath},
        {"/S /LOG=C:\\a?.log", P::invalidPath},
        {"/RUN", P::needsSilent},
        {"/LOG=C:\\a.log", P::needsSilent},
        {"/D=C:\\Apps", P::needsSilent},
        {"/D=C:\\Apps /S", P::needsSilent},  // /S is part of the folder
    };
    for (const Refused& c : cases) expectParsed({c.arguments, c.problem, false, false, "", ""});
}

// The uninstaller reads /S alone; the installer's other switches, and
// anything the installer refuses, are refused there too.
TEST(CommandLine, UninstallerTakesSlashSAlone) {
    struct Line { std::string arguments; P problem; bool silent; } cases[] = {
        {"", P::none, false},
        {"/S", P::none, true},
        {"/s /S", P::none, true},
        {"/S /RUN", P::unknownSwitch, true},
        {"/S /LOG=C:\\u.log", P::unknownSwitch, true},
        {"/S /D=C:\\Apps", P::unknownSwitch, true},
        {"/S /X", P::unknownSwitch, true},
        {"/D=C:\\Apps", P::needsSilent, false},
    };
    for (const Line& c : cases) {
        ParsedCommandLine r = parseUninstallerCommandLine(Text("\"C:\\Apps\\uninstall.exe\" " + c.arguments));
        EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(c.problem)) << c.arguments;
        if (r.ok()) {
            EXPECT_EQ(r.switches.silent, c.silent) << c.arguments;
        }
    }
}

// The line an uninstaller gives its copy reads back as written, folders with
// blanks and GBK characters included; anything else is no handover at all.
TEST(HandoverLine, ReadsBackWhatTheUninstallerWritesAndNothingElse) {
    const std::string folder = gbk("C:\\Program Files\\示例 程序\\");
    for (bool quiet : {false, true}) {
        const Text line = Text("\"C:\\T\\uninstall.exe\" " + handoverArguments(Text(folder), quiet, 4242).str());
        HandoverLine h = parseHandoverLine(line);
        EXPECT_TRUE(h.given) << line.str();
        EXPECT_EQ(h.quiet, quiet);
        EXPECT_EQ(h.caller, quiet ? 4242u : 0u);
        EXPECT_EQ(h.appFolder.str(), folder);
    }
    for (const std::string& arguments : std::vector<std::string>{
             "", "/S", "/D=C:\\App\\", "/handover", "/HANDOVER /S /D=C:\\App\\", "/HANDOVER /CALLER=7 /D=C:\\App\\",
             "/HANDOVER /S /CALLER=0 /D=C:\\App\\", "/HANDOVER /S /CALLER=x /D=C:\\App\\",
             "/HANDOVER /S /S /CALLER=7 /D=C:\\App\\", "/HANDOVER /D=C:\\App", "/HANDOVER /D=App\\",
             "/HANDOVER /RUN /D=C:\\App\\", "/S /HANDOVER /D=C:\\App\\", "/HANDOVER /D=C:\\A|B\\"})
        EXPECT_FALSE(parseHandoverLine(Text("\"C:\\T\\uninstall.exe\" " + arguments)).given) << arguments;
    EXPECT_TRUE(parseHandoverLine(Text("x.exe /handover /D=\"C:\\App\\\"")).given) << "case and quotes as elsewhere";
}

} // namespace
