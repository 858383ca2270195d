/*
 * Tests the in-place rewriting of two fixed-size slots in a stub's manifest resource, the
 * execution level and the DPI awareness. The spellings of a slot all have one length, so a setter
 * overwrites bytes and the image keeps its size; it returns an empty string on success and
 * otherwise an error text, with the image left as it was. Small images made in memory serve to
 * test these rules, and further tests hold the manifest source and the built stubs to the same
 * slots.
 */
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

// Moves on by one byte after a hit, so overlapping hits are counted too.
int occurrences(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(ExecutionLevel, EveryLevelFitsTheSlotExactly) {
    for (ExecutionLevel level : kLevels) {
        std::string slot = executionLevelSlot(level);
        // Blanks behind the name make up the difference: highestAvailable, 16 letters, has five of
        // them in the manifest, so requireAdministrator with 20 leaves one. A longer name would
        // not fit.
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
                // The first call puts the image into the starting level, so all nine changes are
                // tried for each architecture, including a level onto itself.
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
    // Zero and two slots are both errors, since with two there is no telling which one counts. In
    // the third image the slot text lies behind the image and not in a resource, so the search
    // already ends at the missing manifest.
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
        // A refused change has to leave the image byte for byte as it came in.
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
        // Counted over the whole file and not just the manifest: the slot text may not turn up a
        // second time in the stub's code or data.
        EXPECT_EQ(occurrences(s.str(), kExecutionLevelSlot), 1) << arch;
        LevelRead r = readExecutionLevel(bytes(s.str()));
        EXPECT_TRUE(r.found) << arch << ": " << r.error;
        EXPECT_EQ(r.level, ExecutionLevel::highestAvailable);
    }
}

// --- the DPI awareness slot ---------------------------------------------------

std::string manifestSource() {
    std::ifstream in(std::string(ONESETUP_SOURCE_DIR) + "/src/app/installer.manifest", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// findResource gives the manifest's place as an offset and a size within the image; a negative
// offset means there is none and yields an empty string here.
std::string manifestOf(const std::string& image) {
    ResourceSpan m = findResource(bytes(image), kRtManifest);
    return m.offset < 0 ? std::string() : image.substr(static_cast<std::size_t>(m.offset), static_cast<std::size_t>(m.size));
}

// What Windows reads from the stubs' manifest without the option and with
// it, written out whole: the dependency on the common controls and the
// execution level stay as they were, and without the option the room for
// the DPI awareness is a comment, which no loader reads.
TEST(DpiAwareness, TheManifestWithoutAndWithTheOption) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
        "  <dependency>\n"
        "    <dependentAssembly>\n"
        "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
        "                        processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
        "    </dependentAssembly>\n"
        "  </dependency>\n"
        "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
        "    <security>\n"
        "      <requestedPrivileges>\n"
        "        <requestedExecutionLevel level=\"highestAvailable\"     uiAccess=\"false\"/>\n"
        "      </requestedPrivileges>\n"
        "    </security>\n"
        "  </trustInfo>\n"
        "  ";
    const std::string tail = "\n</assembly>\n";
    // The 212 blanks bring the comment to the length of the elements written when the option is
    // on, which the size check below confirms.
    const std::string off = head +
        "<!-- room for the window's DPI awareness, written here by onesetup pack for [window] high_dpi" +
        std::string(212, ' ') + "-->" + tail;
    const std::string on = head +
        "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor"
        "</dpiAwareness></windowsSettings></application>" + tail;
    // Ties the literal to the real source: an edit to the manifest has to be repeated in head or
    // tail here.
    ASSERT_EQ(manifestSource(), off) << "the stubs are built with the slot off";
    ASSERT_EQ(on.size(), off.size());
    for (PeArch arch : {PeArch::x86, PeArch::x64}) {
        std::string image = peWithResources(arch, off);
        const std::string before = image;
        ASSERT_EQ(setDpiAwareness(image, true), "");
        EXPECT_EQ(manifestOf(image), on);
        EXPECT_EQ(image.size(), before.size());
        DpiAwarenessRead r = readDpiAwareness(bytes(image));
        EXPECT_TRUE(r.found && r.highDpi) << r.error;
        // The execution level is written beside it and leaves it alone.
        ASSERT_EQ(setExecutionLevel(image, ExecutionLevel::asInvoker), "");
        // Both slots lie in the same manifest, so a setter that wrote at a wrong place or length
        // could spoil its neighbour.
        EXPECT_TRUE(readDpiAwareness(bytes(image)).highDpi);
        ASSERT_EQ(setExecutionLevel(image, ExecutionLevel::highestAvailable), "");
        ASSERT_EQ(setDpiAwareness(image, false), "");
        EXPECT_EQ(image, before) << "off again is the stub as built";
    }
}

TEST(DpiAwareness, OnlyASingleSlotInTheManifestResourceCounts) {
    const std::string offSlot = dpiAwarenessSlot(false), onSlot = dpiAwarenessSlot(true);
    EXPECT_EQ(onSlot.size(), offSlot.size());
    // The search starts at 4, past the characters that open the comment, so the first two dashes
    // it meets have to belong to the three closing bytes. XML forbids two dashes inside a comment,
    // and a parser may then reject the whole manifest.
    EXPECT_EQ(offSlot.find("--", 4), offSlot.size() - 3) << "a comment holds no -- before its end";
    // The second image holds one slot in each state, so both spellings count towards the single
    // one allowed.
    struct Case { const char* what; std::string image; const char* error; } cases[] = {
        {"no slot", peWithResources(PeArch::x64, "<assembly/>"), "no DPI awareness slot"},
        {"two slots", peWithResources(PeArch::x64, "<assembly>" + offSlot + onSlot + "</assembly>"), "more than one"},
        {"no manifest", minimalPe(PeArch::x64, 0x200, offSlot), "no manifest"},
    };
    for (const Case& c : cases) {
        std::string image = c.image;
        std::string e = setDpiAwareness(image, true);
        EXPECT_NE(e.find(c.error), std::string::npos) << c.what << ": " << e;
        EXPECT_EQ(image, c.image) << c.what;
    }
}

TEST(DpiAwareness, TheBuiltStubsCarryTheSlotOffOnce) {
    for (const char* arch : {"x64", "x86"}) {
        std::ifstream in(std::string(ONESETUP_BIN_DIR) + "/onesetup-stub-" + arch + ".exe", std::ios::binary);
        if (!in) ONESETUP_CANNOT_RUN(std::string("no Windows build: no onesetup-stub-") + arch + ".exe");
        std::stringstream s;
        s << in.rdbuf();
        DpiAwarenessRead r = readDpiAwareness(bytes(s.str()));
        EXPECT_TRUE(r.found) << arch << ": " << r.error;
        EXPECT_FALSE(r.highDpi) << arch;
        // Equality with the source shows that the build embedded the manifest unchanged, so the
        // text the tests above work on is the text the stubs carry.
        EXPECT_EQ(manifestOf(s.str()), manifestSource()) << arch;
    }
}

} // namespace
