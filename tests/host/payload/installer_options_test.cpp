#include "test_support.h"

#include "base/bytes.h"
#include "payload/installer_options.h"
#include "payload/integrity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace onesetup;
using namespace onesetup::test;

namespace {

std::string recordOf(const InstallerOptions& o) { return str(writeOptionsRecord(optionEntries(o))); }

InstallerOptions everyOption() {
    InstallerOptions o;
    o.startMenu = true;
    o.startMenuFolder = Text("\xCA\xBE\xC0\xFD \xB3\xCC\xD0\xF2");  // 示例 程序
    o.uninstall = true;
    o.uninstallDisplayName = Text("Hello");
    o.uninstallPublisher = Text("Pub");
    o.uninstallDisplayVersion = Text("1.2.3");
    o.uninstallHelpLink = Text("https://example.com/");
    o.uninstallConfirmText = Text("Remove?");
    o.uninstallDoneText = Text("Removed.");
    o.uninstallerImage = bytes(std::string("\x10\0\0\0deflated", 12));
    o.uninstallerMode = true;
    o.uninstallerFolder = Text("C:\\Apps\\Hello\\");
    o.uninstallerQuiet = true;
    o.uninstallerCaller = Text("4242");
    o.unattendedAllowed = true;
    o.highDpi = true;
    o.extraCovers = {{200, bytes("BM two times")}, {150, bytes("\x89PNG one and a half")}};
    o.builtBy = Text("onesetup 1.0");
    o.solidArchive = true;
    return o;
}

// A record's entries rewritten by hand, sealed again with a right digest, so
// that each case below tests one rule and not the digest.
std::string sealed(std::string body, uint16_t count, uint16_t version = kOptionsFormatVersion) {
    // The header holds the magic at 0, the version at 4, the entry count at 6, the body's length
    // at 8 and the 16 digest bytes from 12 on, with numbers in little-endian order. The digest
    // covers the body alone, so a false count or version leaves it right.
    std::string h(kOptionsHeaderSize, '\0');
    std::memcpy(&h[0], "OSOP", 4);
    writeLe16(reinterpret_cast<unsigned char*>(&h[4]), version);
    writeLe16(reinterpret_cast<unsigned char*>(&h[6]), count);
    writeLe32(reinterpret_cast<unsigned char*>(&h[8]), static_cast<uint32_t>(body.size()));
    Text hex = md5Text(bytes(body));
    // Two hex digits make one digest byte: "0c" at the start becomes 12 in h[12].
    for (int i = 0; i < 16; ++i) h[12 + i] = static_cast<char>(std::stoi(hex.str().substr(2 * i, 2), nullptr, 16));
    return h + body;
}

// An entry is a 2-byte key, a 4-byte length and the value, so a flag takes 7 bytes: key 0x0300 set
// to 1 is 00 03 01 00 00 00 01.
std::string entry(uint16_t key, const std::string& value) {
    std::string e(6, '\0');
    writeLe16(reinterpret_cast<unsigned char*>(&e[0]), key);
    writeLe32(reinterpret_cast<unsigned char*>(&e[2]), static_cast<uint32_t>(value.size()));
    return e + value;
}

TEST(InstallerOptions, EveryOptionSurvivesTheRecord) {
    const InstallerOptions o = everyOption();
    OptionsRead read = readOptionsRecord(bytes(recordOf(o)));
    ASSERT_EQ(read.verdict, OptionsVerdict::sound) << read.error;
    EXPECT_EQ(read.entries.size(), knownOptions().size()) << "every known option is written when set";
    InstallerOptions back = optionsFromEntries(read.entries);
    EXPECT_TRUE(back.startMenu && back.uninstall && back.unattendedAllowed && back.highDpi && back.solidArchive);
    EXPECT_EQ(back.startMenuFolder.str(), o.startMenuFolder.str());
    EXPECT_EQ(back.uninstallDisplayName.str(), "Hello");
    EXPECT_EQ(back.uninstallPublisher.str(), "Pub");
    EXPECT_EQ(back.uninstallDisplayVersion.str(), "1.2.3");
    EXPECT_EQ(back.uninstallHelpLink.str(), "https://example.com/");
    EXPECT_EQ(back.uninstallConfirmText.str(), "Remove?");
    EXPECT_EQ(back.uninstallDoneText.str(), "Removed.");
    EXPECT_EQ(str(back.uninstallerImage), std::string("\x10\0\0\0deflated", 12));
    EXPECT_EQ(packedUninstallerSize(back.uninstallerImage), 16);
    EXPECT_TRUE(back.uninstallerMode);
    EXPECT_EQ(back.uninstallerFolder.str(), "C:\\Apps\\Hello\\");
    EXPECT_TRUE(back.uninstallerQuiet);
    EXPECT_EQ(back.uninstallerCaller.str(), "4242");
    EXPECT_EQ(back.builtBy.str(), "onesetup 1.0");
    ASSERT_EQ(back.extraCovers.size(), 2u);
    EXPECT_EQ(back.extraCovers[0].scalePercent, 200);
    EXPECT_EQ(str(back.extraCovers[0].picture), "BM two times");
    EXPECT_EQ(back.extraCovers[1].scalePercent, 150);
    EXPECT_EQ(str(back.extraCovers[1].picture), "\x89PNG one and a half");
    // Each known key is listed once and in order, as the reader demands.
    for (std::size_t i = 1; i < knownOptions().size(); ++i)
        EXPECT_LT(knownOptions()[i - 1].key, knownOptions()[i].key);
}

TEST(InstallerOptions, NoOptionsMeansNoRecord) {
    EXPECT_TRUE(writeOptionsRecord(optionEntries(InstallerOptions())).empty());
    // No bytes at all is a verdict of its own and not damage; the empty entry list then gives the
    // defaults.
    OptionsRead read = readOptionsRecord(ByteString());
    EXPECT_EQ(read.verdict, OptionsVerdict::absent);
    EXPECT_FALSE(optionsFromEntries(read.entries).highDpi);
}

TEST(InstallerOptions, PaddingAndUnknownKeysAreRead) {
    // A section is padded with zeros to the file alignment.
    OptionsRead padded = readOptionsRecord(bytes(recordOf(everyOption()) + std::string(300, '\0')));
    EXPECT_EQ(padded.verdict, OptionsVerdict::sound) << padded.error;
    // A newer builder's key is skipped, the known ones still count.
    std::string body = entry(0x0300, std::string(1, '\1')) + entry(0x0333, "future") + entry(0x0400, std::string(1, '\1'));
    // The unknown 0x0333 sits between the two known flags because keys have to ascend; put last,
    // it would be refused for its order.
    OptionsRead newer = readOptionsRecord(bytes(sealed(body, 3)));
    ASSERT_EQ(newer.verdict, OptionsVerdict::sound) << newer.error;
    InstallerOptions o = optionsFromEntries(newer.entries);
    EXPECT_TRUE(o.unattendedAllowed);
    EXPECT_TRUE(o.highDpi);
}

TEST(InstallerOptions, DamagedRecordsAreRefused) {
    const std::string good = recordOf(everyOption());
    const std::string on(1, '\1');
    auto flipped = [&](std::size_t at) { std::string r = good; r[at] ^= 0x20; return r; };
    // The cuts are chosen against the layout: 20 bytes end inside the digest, 5 bytes are one
    // short of an entry's head, and 8 bytes hold the 6-byte head and two of the three value bytes.
    // The sealed cases carry a right digest, so the version, length, count, order or value rule
    // itself has to refuse them.
    struct Case { const char* what; std::string record; } cases[] = {
        {"shorter than its header", good.substr(0, 20)},
        {"another magic", flipped(0)},
        {"another format version", sealed(entry(0x0300, on), 1, 2)},
        {"entries longer than the section", good.substr(0, good.size() - 1)},
        {"a changed byte in the entries", flipped(good.size() - 2)},
        {"bytes after the record", good + "x"},
        {"an entry running past the record", sealed(entry(0x0300, on).substr(0, 5), 1)},
        {"a value running past the record", sealed(entry(0x0101, "abc").substr(0, 8), 1)},
        {"more entries counted than written", sealed(entry(0x0300, on), 2)},
        {"fewer entries counted than written", sealed(entry(0x0300, on) + entry(0x0400, on), 1)},
        {"keys out of order", sealed(entry(0x0400, on) + entry(0x0300, on), 2)},
        {"a key twice", sealed(entry(0x0300, on) + entry(0x0300, on), 2)},
        {"a flag of 2", sealed(entry(0x0300, std::string(1, '\2')), 1)},
        {"a flag of two bytes", sealed(entry(0x0300, std::string(2, '\1')), 1)},
        {"a text with a NUL", sealed(entry(0x0101, std::string("a\0b", 3)), 1)},
    };
    for (const Case& c : cases) {
        OptionsRead r = readOptionsRecord(bytes(c.record));
        EXPECT_EQ(r.verdict, OptionsVerdict::damaged) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
        EXPECT_TRUE(r.entries.empty()) << c.what << ": a damaged record yields no option";
    }
}

// The extra covers' own list inside its value: a list that does not add up
// is no list, and the window then shows the first cover alone.
TEST(InstallerOptions, ExtraCoversHoldWholePicturesOrNone) {
    const std::string two = str(writeScaledCovers({{200, bytes("abc")}, {300, bytes("")}}));
    // Each cover is a 2-byte percentage, a 4-byte length and the picture: 200 is C8 00 and 300 is
    // 2C 01, together 9 + 6 = 15 bytes. The 15 is passed because of the NULs, and the literal is
    // split before abc because the hex escape would swallow those letters.
    EXPECT_EQ(two, std::string("\xC8\x00\x03\x00\x00\x00" "abc" "\x2C\x01\x00\x00\x00\x00", 15));
    auto back = readScaledCovers(bytes(two));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1].scalePercent, 300);
    EXPECT_TRUE((*back)[1].picture.empty());
    // The cuts leave two of the first picture's three bytes, then four of the second cover's six
    // head bytes; the last case has one byte too many.
    for (const std::string& bad : {two.substr(0, 8), two.substr(0, 13), two + "x"})
        EXPECT_FALSE(readScaledCovers(bytes(bad))) << bad.size();
    // A list broken inside its entry is not an error at this level; it comes out as no extra
    // cover.
    EXPECT_TRUE(optionsFromEntries({{OptionKey::extraCovers, bytes(two.substr(0, 8))}}).extraCovers.empty());
}

} // namespace
