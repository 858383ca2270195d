/*
 * Checks the MD5 text and the salted integrity chain in three ways: against known digests, against
 * the chain spelled out step by step, and against pinned results that published installers depend
 * on. The format document is searched for the same constants, so code and document cannot drift
 * apart unnoticed.
 */
#include "test_support.h"

#include "payload/integrity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace onesetup;
using namespace onesetup::test;

namespace {

bool isLowerHex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(Md5Text, LowercaseHexWithLeadingZeros) {
    struct Case { std::string in, want; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},  // first byte below 16
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string(1000, '\0'), "ede3d3b685b4e137ba4cb2521329a75e"},
    };
    for (const Case& c : cases) EXPECT_EQ(md5Text(bytes(c.in)).str(), c.want) << hex(c.in.substr(0, 8));
}

TEST(IntegrityText, IsTheSaltedChain) {
    std::string salt = kIntegritySalt;
    EXPECT_EQ(salt.size(), 79u);
    EXPECT_EQ(salt.find('\0'), std::string::npos);

    std::string section = "<x>" + std::string(70000, 'q') + "</x>";
    std::string d1 = md5Text(bytes(section)).str();
    // Taking substr from 32 - k gives the last k of the 32 hex digits. d1 and d2 go whole into the
    // next digest, while these tails are all of them that reaches the result.
    std::string s1 = d1.substr(32 - kIntegrityK1);
    std::string d2 = md5Text(bytes(salt + d1 + s1)).str();
    std::string d3 = md5Text(bytes(salt + d1 + s1 + d2 + d2)).str();
    std::string want = s1 + d2.substr(32 - kIntegrityK2) + d3 + d3.substr(32 - kIntegrityK3);
    std::string got = computeIntegrityText(bytes(section)).str();
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(kIntegrityTextLength));
    EXPECT_TRUE(isLowerHex(got));
    // Streaming in pieces digests the same bytes.
    Md5Stream s;
    s.add(section.data(), 5);
    s.add(section.data() + 5, section.size() - 5);
    EXPECT_EQ(integrityTextFromDigest(s.finishAsText()).str(), got);
}

TEST(IntegrityText, PinnedValuesGuardTheSharedConstants) {
    // Published installers carry these texts: a change to the salt or the
    // counts would make every one of them refuse to start.
    EXPECT_EQ(computeIntegrityText(ByteString()).str(), "cf8427e396ac71b58c1bcf311f10fff81e825a909ba11dc6ee4f6ee4f");
    EXPECT_EQ(computeIntegrityText(bytes("onesetup")).str(), "886d567605935493832f8672bf8d1ca5fa2d611cf0ccb7f1468214682");
}

} // namespace

namespace {

// Other builders implement the chain from docs/payload-format.md; it must
// name the constants this code uses.
TEST(IntegrityText, FormatDocumentCarriesTheConstants) {
    std::ifstream in(std::string(ONESETUP_SOURCE_DIR) + "/docs/payload-format.md");
    std::stringstream s;
    s << in.rdbuf();
    std::string doc = s.str();
    std::string saltHex;
    // The unsigned type keeps bytes from 0x80 up from being sign-extended, which would make the
    // format yield eight digits instead of two.
    for (unsigned char c : std::string(kIntegritySalt)) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", c);
        saltHex += buf;
    }
    EXPECT_NE(doc.find(saltHex), std::string::npos) << "salt hex";
    // The line end in the search keeps a count of 7 from being found in a longer number such as
    // 70.
    EXPECT_NE(doc.find("k1 = " + std::to_string(kIntegrityK1) + "\n"), std::string::npos);
    EXPECT_NE(doc.find("k2 = " + std::to_string(kIntegrityK2) + "\n"), std::string::npos);
    EXPECT_NE(doc.find("k3 = " + std::to_string(kIntegrityK3) + "\n"), std::string::npos);
    EXPECT_NE(doc.find(computeIntegrityText(ByteString()).str()), std::string::npos);
}

} // namespace
