/*
 * Pins down the text and byte helpers at their edges: positions, counts, splitting, comparison and
 * conversion. Most tests run a table of cases through one helper and print the case when it fails.
 * Two kinds of value are kept apart: Text ends at a NUL and is searched by GBK characters, while
 * ByteString may hold zero bytes and is searched byte by byte. Positions in both count bytes from
 * 1, and -1 means not found.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>

using namespace onesetup;
using namespace onesetup::test;

namespace {

// "\xB0\x5C" is a two-byte GBK character whose second byte is a backslash.
const std::string kTrailBackslash = "a\xB0\x5C" "b\\c";

// The slashes stand at 3 and 6. A start below 1 searches from the beginning, and a start on a
// match finds that match, so 3 gives 3 and 4 gives 6.
TEST(FindBytes, PositionsAreOneBasedAndStartClamps) {
    ByteString hay = bytes("ab/cd/");
    ByteString slash = bytes("/");
    struct Case { int32_t start; int32_t want; } cases[] = {
        {INT32_MIN, 3}, {-5, 3}, {0, 3}, {1, 3}, {3, 3}, {4, 6}, {6, 6}, {7, -1}, {100, -1}};
    for (const Case& c : cases) EXPECT_EQ(findBytes(hay, slash, c.start), c.want) << "start " << c.start;
    // An empty needle is not found among bytes, unlike in findText, where it matches at the start
    // of a text that is not empty.
    EXPECT_EQ(findBytes(hay, ByteString(), 1), -1);
    EXPECT_EQ(findBytes(ByteString(), slash, 1), -1);
    EXPECT_EQ(findBytes(hay, bytes("cd/x"), 1), -1) << "needle longer than what remains";
    EXPECT_EQ(findBytes(bytes(std::string("a\0b\0c", 5)), bytes(std::string("\0c", 2)), 1), 4);
}

TEST(FindText, StepsByCharacters) {
    // By bytes the text is "a" at 1, the two-byte character at 2 and 3, "b" at 4, the real
    // backslash at 5 and "c" at 6. A bytewise search would stop at 3.
    Text t(kTrailBackslash);
    EXPECT_EQ(findText(t, "\\", 0), 5) << "the trail byte 0x5C is not a backslash";
    EXPECT_EQ(findTextReverse(t, "\\"), 5);
    EXPECT_EQ(findText(t, "b", 0), 4);
    EXPECT_EQ(findText(t, Text("\xB0\x5C"), 0), 2);
    EXPECT_EQ(findText(t, "", 0), 1);
    EXPECT_EQ(findText(t, "", 100), -1);
    EXPECT_EQ(findText(Text(), "", 0), -1);
    EXPECT_EQ(findText(t, "zz", 0), -1);
    // A lead byte directly before the end ends the search without reading past it.
    EXPECT_EQ(findText(Text("ab\xB0"), "x", 0), -1);
    EXPECT_EQ(findText(Text("ab\xB0"), "\xB0", 0), 3);
    EXPECT_EQ(findTextReverse(Text("x/y/z"), "/"), 4);
    // Searching backwards for an empty needle gives 1, the same as forwards, and not the end of
    // the text.
    EXPECT_EQ(findTextReverse(Text("abc"), ""), 1);
    EXPECT_EQ(findTextReverse(Text(), ""), -1);
}

// Counts that are too large are cut to what is there, and negative ones give an empty text. A
// start of 0 is refused by midText, so "mid 0,2" is empty rather than "he".
TEST(CountedParts, ClampAndRefuseAsDefined) {
    Text t("hello");
    struct Case { const char* what; Text got; const char* want; } cases[] = {
        {"left 2", leftText(t, 2), "he"},        {"left 99", leftText(t, 99), "hello"},
        {"left 0", leftText(t, 0), ""},          {"left -1", leftText(t, -1), ""},
        {"right 3", rightText(t, 3), "llo"},     {"right 99", rightText(t, 99), "hello"},
        {"right 0", rightText(t, 0), ""},        {"right -3", rightText(t, -3), ""},
        {"mid 2,3", midText(t, 2, 3), "ell"},    {"mid 4,99", midText(t, 4, 99), "lo"},
        {"mid 0,2", midText(t, 0, 2), ""},       {"mid 6,1", midText(t, 6, 1), ""},
        {"mid 5,1", midText(t, 5, 1), "o"},      {"mid 1,0", midText(t, 1, 0), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got.str(), c.want) << c.what;
    // The three bytes are "a" and one GBK character. Taking one from the right splits that
    // character and leaves its trail byte.
    EXPECT_EQ(rightText(Text(kTrailBackslash.substr(0, 3)), 1).str(), "\x5C") << "bytes, not characters";

    ByteString b = bytes("abcdef");
    // midBytes differs from midText at the low end: a start of 0 or below is moved to 1, so {0, 2}
    // gives "ab".
    struct BCase { int32_t start, n; const char* want; } bcases[] = {
        {0, 2, "ab"}, {-7, 1, "a"}, {3, 2, "cd"}, {5, 99, "ef"}, {7, 3, ""}, {99, 3, ""}, {2, -4, ""}, {1, 0, ""}};
    for (const BCase& c : bcases) EXPECT_EQ(str(midBytes(b, c.start, c.n)), c.want) << c.start << "," << c.n;
}

// The reported position is that of the first byte after the opening tag. In the last case the
// search starts at 5, the second "<a>" covers 9 to 11, and its content is at 12. An empty result
// is ambiguous by itself: position 4 means an empty element, and -1 means that a tag was missing.
TEST(Between, CutsBetweenFirstOpenAndFollowingClose) {
    struct Case {
        const char* hay;
        int32_t start;
        const char* want;
        int32_t wantPos;
    } cases[] = {
        {"<a>x</a>", 0, "x", 4},
        {"<a></a>", 0, "", 4},
        {"<a>x", 0, "", -1},
        {"zz", 0, "", -1},
        {"</a><a>y</a>", 0, "y", 8},          // a close before the open is not seen
        {"<a>1<a>2</a>", 0, "1<a>2", 4},       // tags are not nested
        {"<a>1</a><a>2</a>", 5, "2", 12},
    };
    for (const Case& c : cases) {
        int32_t pos = 0;
        EXPECT_EQ(textBetween(Text(c.hay), "<a>", "</a>", c.start, &pos).str(), c.want) << c.hay;
        EXPECT_EQ(pos, c.wantPos) << c.hay;
        // The position is reset so that the value left by the text version cannot pass for a
        // result of the byte version.
        pos = 0;
        EXPECT_EQ(str(bytesBetween(bytes(c.hay), bytes("<a>"), bytes("</a>"), c.start, &pos)), c.want) << c.hay;
        EXPECT_EQ(pos, c.wantPos) << c.hay;
    }
}

// A delimiter closes a field, so one at the end adds no empty field after it: "a," gives one field
// and "," gives one empty field. An empty delimiter leaves the text whole, and a backslash that is
// the second half of a GBK character does not split.
TEST(SplitText, FieldsAndEmptyElements) {
    struct Case {
        std::string text, delimiter;
        std::vector<std::string> want;
    } cases[] = {
        {"", ",", {}},
        {"a", "", {"a"}},
        {"a,", ",", {"a"}},
        {",", ",", {""}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a, b", ",", {"a", " b"}},
        {"ab::cd::", "::", {"ab", "cd"}},
        {kTrailBackslash, "\\", {"a\xB0\x5C" "b", "c"}},
        {"x\xB0", "\xB0", {"x"}},
        {"x\xB0", ",", {"x\xB0"}},
    };
    for (const Case& c : cases) {
        TextList got = splitText(Text(c.text), Text(c.delimiter));
        std::vector<std::string> g;
        for (const Text& t : got) g.push_back(t.str());
        EXPECT_EQ(g, c.want) << hex(c.text) << " split at " << c.delimiter;
    }
}

TEST(Compare, ByteOrderUnsignedExact) {
    EXPECT_EQ(compareText("abc", "abc"), 0);
    EXPECT_EQ(compareText(Text(), Text("")), 0);
    EXPECT_EQ(compareText(Text(nullptr), Text()), 0);
    EXPECT_EQ(compareText("abc", "ab"), 1);
    EXPECT_EQ(compareText("ab", "abc"), -1);
    EXPECT_EQ(compareText("A", "a"), -1);
    // 0xB0 is 176 and "a" is 97. Compared as signed chars the first would be -80 and the order
    // would turn round.
    EXPECT_EQ(compareText("\xB0", "a"), 1) << "bytes compare unsigned";
    EXPECT_TRUE(equalBytes(ByteString(), bytes("")));
    EXPECT_FALSE(equalBytes(bytes("a"), bytes("b")));
    EXPECT_FALSE(equalBytes(bytes("a"), bytes("ab")));
    EXPECT_TRUE(equalBytes(bytes(std::string("a\0b", 3)), bytes(std::string("a\0b", 3))));
}

TEST(Conversions, NulCutsAndNumbers) {
    // The conversion to Text stops at the first NUL, so bytes behind it are lost, while joining
    // ByteStrings below keeps them.
    EXPECT_EQ(bytesToText(bytes(std::string("ab\0c", 4))).str(), "ab");
    EXPECT_TRUE(bytesToText(bytes(std::string("\0ab", 3))).empty());
    EXPECT_EQ(Text(std::string("x\0y", 3)).str(), "x");
    EXPECT_TRUE(textToBytes(Text()).empty());
    EXPECT_EQ(str(textToBytes("abc")), "abc");
    EXPECT_TRUE(concatBytes({ByteString(), bytes("")}).empty());
    EXPECT_EQ(str(concatBytes({bytes("ab"), ByteString(), bytes(std::string("\0c", 2))})), std::string("ab\0c", 4));
    EXPECT_EQ(concatText({"a", Text(), "bc"}).str(), "abc");
    // INT32_MIN is listed because its positive counterpart does not fit in 32 bits, which breaks a
    // conversion that simply negates first.
    struct N { int32_t n; const char* want; } numbers[] = {
        {0, "0"}, {7, "7"}, {-42, "-42"}, {100, "100"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const N& c : numbers) EXPECT_EQ(numberToText(c.n).str(), c.want);
    EXPECT_TRUE(zeroBytes(0).empty());
    EXPECT_TRUE(zeroBytes(-3).empty());
    EXPECT_EQ(str(zeroBytes(3)), std::string(3, '\0'));
    // The lowest byte comes first, and a short input is filled up with zeros at the high end, so a
    // single 5 reads as 5.
    EXPECT_EQ(readInt32(bytes("\x01\x02\x03\x04")), 0x04030201);
    EXPECT_EQ(readInt32(bytes("\xFF\xFF\xFF\xFF")), -1);
    EXPECT_EQ(readInt32(bytes("\x05")), 5) << "missing bytes count as zero";
    EXPECT_EQ(readInt32(ByteString()), 0);
}

TEST(ByteViews, CuttingSharesStorage) {
    ByteString whole = bytes("0123456789");
    ByteString part = midBytes(whole, 3, 4);
    // Equal addresses prove that the cut is a view and not a copy. Start 3 counts from 1, which
    // makes it offset 2; the text between "1" and "8" begins at the same place.
    EXPECT_EQ(part.data(), whole.data() + 2);
    ByteString between = bytesBetween(whole, bytes("1"), bytes("8"));
    EXPECT_EQ(between.data(), whole.data() + 2);
    EXPECT_EQ(str(between), "234567");
}

} // namespace
