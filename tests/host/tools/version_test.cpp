// Which onesetup this is, as the tool and the stubs it ships tell it.
#include "file_io.h"
#include "version.h"
#include "version_resource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace onesetup;
using namespace onesetup::tools;

namespace {

// "onesetup 0.1.0 (1a2b3c4d5e6f)" into "0.1.0" and "0.1.0 (1a2b3c4d5e6f)".
struct VersionParts {
    std::string number, withCommit;
};
VersionParts partsOf(const std::string& line) {
    // Without a space, find returns npos and npos + 1 wraps to 0, so the whole line is kept.
    const std::string rest = line.substr(line.find(' ') + 1);
    return {rest.substr(0, rest.find(' ')), rest};
}

TEST(Version, TheToolPrintsItsVersionAndCommit) {
    FILE* p = ::popen(ONESETUP_TOOL " --version", "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    // fread keeps reading until 255 bytes or the end of the pipe, so output arriving in pieces is
    // still compared whole.
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(std::string(buf, n), versionLine() + "\n");
    const VersionParts parts = partsOf(versionLine());
    uint16_t numbers[4];
    EXPECT_TRUE(parseVersionNumbers(parts.number, numbers)) << versionLine();
    // A space and two brackets add three characters, so "0.1.0 ()" is 8 = 5 + 3 and fails; the
    // commit needs at least one character.
    EXPECT_GT(parts.withCommit.size(), parts.number.size() + 3) << "no commit in " << versionLine();
}

// A stub's version resource names the onesetup that built it, until pack
// writes the publisher's over it.
TEST(Version, TheStubsCarryTheToolsVersion) {
    const VersionParts parts = partsOf(versionLine());
    uint16_t numbers[4];
    // This one must stop the test, as the loop below compares against numbers, which has no
    // initial values.
    ASSERT_TRUE(parseVersionNumbers(parts.number, numbers));
    for (const char* arch : {"x86", "x64"}) {
        SCOPED_TRACE(arch);
        FileRead stub = mapFile(std::string(ONESETUP_BIN_DIR) + "/onesetup-stub-" + arch + ".exe");
        ASSERT_EQ(stub.error, "");
        VersionRead v = readVersionInfo(stub.bytes);
        // A failed ASSERT returns from the whole test, so a bad x86 stub leaves x64 unchecked.
        ASSERT_TRUE(v.found);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(v.fileVersion[i], numbers[i]) << i;
            EXPECT_EQ(v.productVersion[i], numbers[i]) << i;
        }
        EXPECT_EQ(v.strings["ProductName"], "onesetup");
        // The product version carries the commit as well, while the file version is the bare
        // number.
        EXPECT_EQ(v.strings["ProductVersion"], parts.withCommit);
        EXPECT_EQ(v.strings["FileVersion"], parts.number);
    }
}

} // namespace
