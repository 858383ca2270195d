// The one rule for names Windows can install, as builder and extractor share it.
#include "archive/installable_name.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace onesetup;
using namespace onesetup::test;

namespace {

TEST(InstallableName, EachRuleNamesTheOffendingPart) {
    struct Case { std::string path; NameProblem problem; std::string part; } cases[] = {
        {"App/bin/tool.exe", NameProblem::none, ""},
        {"App/", NameProblem::none, ""},
        {"App//a.txt", NameProblem::none, ""},
        {"App/.config/a", NameProblem::none, ""},
        {"App/nullable.txt", NameProblem::none, ""},
        {"App/COM10.txt", NameProblem::none, ""},
        {"App/LPT0", NameProblem::none, ""},
        {"App/con", NameProblem::deviceName, "con"},
        {"App/nul.txt", NameProblem::deviceName, "nul.txt"},
        {"App/Aux.log", NameProblem::deviceName, "Aux.log"},
        {"App/aux .log", NameProblem::deviceName, "aux .log"},
        {"PRN/a.txt", NameProblem::deviceName, "PRN"},
        {"App/com1", NameProblem::deviceName, "com1"},
        {"App/LPT9.tar.gz", NameProblem::deviceName, "LPT9.tar.gz"},
        {"App/a<b", NameProblem::forbiddenCharacter, "a<b"},
        {"App/what?.txt", NameProblem::forbiddenCharacter, "what?.txt"},
        {"App/a|b", NameProblem::forbiddenCharacter, "a|b"},
        {"App/a\"b", NameProblem::forbiddenCharacter, "a\"b"},
        {"App/star*", NameProblem::forbiddenCharacter, "star*"},
        {std::string("App/a\x01", 6), NameProblem::controlCharacter, std::string("a\x01", 2)},
        {"App/tab\there", NameProblem::controlCharacter, "tab\there"},
        {"App/readme.", NameProblem::endsInDotOrBlank, "readme."},
        {"App/dir /a", NameProblem::endsInDotOrBlank, "dir "},
        {"App/./a", NameProblem::onlyDots, "."},
        {"App/.../a", NameProblem::leavesTarget, "App/.../a"},  // Windows may read it as a parent
        {"../a", NameProblem::leavesTarget, "../a"},
        {"App/../../a", NameProblem::leavesTarget, "App/../../a"},
        {"/etc/a", NameProblem::leavesTarget, "/etc/a"},
        {"\\a", NameProblem::leavesTarget, "\\a"},
        {"C:a", NameProblem::leavesTarget, "C:a"},
        {"App/a.txt:stream", NameProblem::leavesTarget, "App/a.txt:stream"},
        {"App/ .. /a", NameProblem::leavesTarget, "App/ .. /a"},
    };
    for (const Case& c : cases) {
        NameVerdict v = checkInstallableName(Text(c.path));
        EXPECT_EQ(v.problem, c.problem) << c.path;
        EXPECT_EQ(v.part.str(), c.part) << c.path;
    }
}

// 淺 (0x9C 0x5C) and 乗 (0x81 0x5C) end in the byte of "\\": read as GBK
// they are one character of one part; a "|" trail byte (0x7C) is no pipe.
TEST(InstallableName, GbkCharactersWithSeparatorOrPipeTrailBytesStayWhole) {
    for (const std::string& name : {gbk("App/淺.txt"), gbk("App/乗"), gbk("淺/a"), std::string("App/\x81\x7c.txt")})
        EXPECT_TRUE(checkInstallableName(Text(name)).ok()) << hex(name);
    // ... but a byte-wise reading must not lead out either: "\x81\\..\\x"
    // is "\x81", "..", "x" to a reader that knows no GBK.
    NameVerdict v = checkInstallableName(Text(std::string("App/\x81\\..\\x")));
    EXPECT_EQ(v.problem, NameProblem::leavesTarget);
    // A GBK character hides nothing from the device rule either.
    EXPECT_EQ(checkInstallableName(Text(gbk("淺/nul"))).problem, NameProblem::deviceName);
}

} // namespace
