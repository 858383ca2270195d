#include "test_support.h"

#include "payload/pe_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace onesetup;
using namespace onesetup::test;

namespace {

const ExecutionLevel kLevels[] = {ExecutionLevel::highestAvailable, ExecutionLevel::requireAdministrator,
                                  ExecutionLevel::asInvoker};

int occurrences(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(ExecutionLevel, EveryLevelFitsTheSlotExactly) {
    for (ExecutionLevel level : kLevels) {
        std::string slot = executionLevelSlot(level);
        EXPECT_EQ(slot.size(), std::strlen(kExecutionLevelSlot)) << executionLevelName(level);
        EXPECT_NE(slot.find(std::string("level=\"") + executionLevelName(level) + "\" "), std::string::npos) << slot;
    }
    EXPECT_EQ(executionLevelSlot(ExecutionLevel::highestAvailable), kExecutionLevelSlot);
}

TEST(ExecutionLevel, SetThenReadGivesTheLevelAndKeepsTheSize) {
    for (PeArch arch : {PeArch::x86, PeArch::x64}) {
        for (ExecutionLevel from : kLevels) {
            for (ExecutionLevel to : kLevels) {
                std::string image = peWithResources(arch);
                ASSERT_EQ(setExecutionLevel(image, from), "");
                const std::size_t size = image.size();
                ASSERT_EQ(setExecutionLevel(image, to), "");
                LevelRead r = readExecutionLevel(bytes(image));
                EXPECT_EQ(image.size(), size);
                ASSERT_TRUE(r.found) << r.error;
                EXPECT_EQ(r.level, to);
            }
        }
    }
}

// A slot outside the manifest resource (in the payload, say, where an
// application's own manifest may lie) is never taken for the stub's.
TEST(ExecutionLevel, OnlyASingleSlotInTheManifestResourceCounts) {
    struct Case { const char* what; std::string image; const char* error; } cases[] = {
        {"no slot", peWithResources(PeArch::x86, "<assembly/>"), "no execution level"},
        {"two slots", peWithResources(PeArch::x86, std::string(kExecutionLevelSlot) + kExecutionLevelSlot),
         "more than one"},
        {"slot only after the image", minimalPe(PeArch::x86, 0x200, kExecutionLevelSlot), "no manifest"},
    };
    for (const Case& c : cases) {
        std::string image = c.image;
        EXPECT_FALSE(readExecutionLevel(bytes(image)).found) << c.what;
        std::string e = setExecutionLevel(image, ExecutionLevel::asInvoker);
        EXPECT_NE(e.find(c.error), std::string::npos) << c.what << ": " << e;
        EXPECT_EQ(image, c.image) << c.what;
    }
}

TEST(ExecutionLevel, TheStubsManifestCarriesTheSlotOnce) {
    std::ifstream in(std::string(ONESETUP_SOURCE_DIR) + "/src/app/installer.manifest", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(occurrences(s.str(), kExecutionLevelSlot), 1);
    EXPECT_EQ(occurrences(s.str(), "Microsoft.Windows.Common-Controls"), 1);
}

// The stubs as the Windows builds made them, when this build made them.
TEST(ExecutionLevel, TheBuiltStubsCarryTheSlotOnceInTheirManifest) {
    for (const char* arch : {"x64", "x86"}) {
        std::ifstream in(std::string(ONESETUP_BIN_DIR) + "/onesetup-stub-" + arch + ".exe", std::ios::binary);
        if (!in) ONESETUP_CANNOT_RUN(std::string("no Windows build: no onesetup-stub-") + arch + ".exe");
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_EQ(occurrences(s.str(), kExecutionLevelSlot), 1) << arch;
        LevelRead r = readExecutionLevel(bytes(s.str()));
        EXPECT_TRUE(r.found) << arch << ": " << r.error;
        EXPECT_EQ(r.level, ExecutionLevel::highestAvailable);
    }
}

} // namespace
