#include "test_support.h"

#include "payload/integrity.h"
#include "payload/payload_format.h"

#include <gtest/gtest.h>

#include <random>

using namespace onesetup;
using namespace onesetup::test;

namespace {

std::string open(PayloadField f) { return payloadFieldTag(f).open; }
std::string close(PayloadField f) { return payloadFieldTag(f).close; }
std::string tagged(PayloadField f, const std::string& v) { return open(f) + v + close(f); }

// Seals a hand-made install-data content the way a builder does.
std::string seal(const std::string& content) {
    Text integrity = computeIntegrityText(bytes(content));
    return std::string(installDataTag().open) + content + installDataTag().close + integrityTag().open +
           integrity.str() + integrityTag().close;
}

// The reading rules applied literally, one search from the start per value,
// as the reference that the single-pass reader must agree with.
ConfigLoad referenceLoad(const ByteString& p) {
    ConfigLoad r;
    // The integrity text is looked for in the whole payload, the values only inside the section. A
    // missing tag gives empty bytes, which are then compared or digested like any others.
    r.storedIntegrity = bytesToText(bytesBetween(p, bytes(integrityTag().open), bytes(integrityTag().close)));
    ByteString section = bytesBetween(p, bytes(installDataTag().open), bytes(installDataTag().close));
    r.computedIntegrity = computeIntegrityText(section);
    auto cut = [&](PayloadField f) { return bytesBetween(section, bytes(open(f)), bytes(close(f))); };
    auto txt = [&](PayloadField f, const char* def) {
        Text t = bytesToText(cut(f));
        return t.empty() && def ? Text(def) : t;
    };
    InstallerConfig& c = r.config;
    c.archive = cut(PayloadField::archive);
    c.agreementTitle = txt(PayloadField::agreementTitle, nullptr);
    c.agreementText = txt(PayloadField::agreementText, nullptr);
    c.installTitle = txt(PayloadField::installTitle, nullptr);
    c.installText = txt(PayloadField::installText, nullptr);
    c.icon = cut(PayloadField::icon);
    c.cover = cut(PayloadField::cover);
    c.runAfterInstall = txt(PayloadField::runAfterInstall, nullptr);
    c.processesToEnd = txt(PayloadField::processesToEnd, nullptr);
    c.desktopShortcut = txt(PayloadField::desktopShortcut, nullptr);
    c.softwareName = txt(PayloadField::softwareName, nullptr);
    c.errorHelpPage = txt(PayloadField::errorHelpPage, nullptr);
    // The integrity is judged before the archive: an absent payload fails both checks and has to
    // count as incomplete, not damaged.
    r.verdict = compareText(r.computedIntegrity, r.storedIntegrity) != 0 ? PayloadVerdict::incomplete
                : c.archive.empty()                                      ? PayloadVerdict::damaged
                                                                         : PayloadVerdict::sound;
    return r;
}

// With defaultsApplied set, the four texts that have a default are skipped where the wanted value
// is empty, as the loaded one then holds the default. With false, every field has to match byte
// for byte.
void expectSameValues(const InstallerConfig& got, const InstallerConfig& want, bool defaultsApplied) {
    for (int i = 0; i < kPayloadFieldCount; ++i) {
        PayloadField f = static_cast<PayloadField>(i);
        bool defaulted = defaultsApplied && (f == PayloadField::agreementTitle || f == PayloadField::agreementText ||
                                             f == PayloadField::installTitle || f == PayloadField::installText) &&
                         payloadFieldBytes(want, f).empty();
        if (defaulted) continue;
        EXPECT_EQ(str(payloadFieldBytes(got, f)), str(payloadFieldBytes(want, f))) << payloadFieldName(f);
    }
}

TEST(PayloadTags, AreTheInstallersGbkBytes) {
    // The tags are compared as bytes because payloads carry GBK: four characters of two bytes each
    // between angle brackets give these 10 bytes.
    EXPECT_EQ(hex(installDataTag().open), "3C B0 B2 D7 B0 CA FD BE DD 3E");
    EXPECT_EQ(std::string(installDataTag().close), gbk("</安装数据>"));
    EXPECT_EQ(std::string(integrityTag().open), gbk("<完整性校验>"));
    EXPECT_EQ(open(PayloadField::errorHelpPage).size(), 22u);
    EXPECT_EQ(close(PayloadField::desktopShortcut).size(), 19u);
    // Twelve values, the install data and the integrity text make 14 pairs, so 28 tags.
    EXPECT_EQ(allPayloadTags().size(), 28u);
    EXPECT_EQ(std::string(kRefusalCaption), gbk("安装程序已经损坏"));
}

TEST(LoadInstallerConfig, ReadsWhatTheWriterWrote) {
    InstallerConfig values = sampleValues();
    ByteString payload = writePayload(values);
    ConfigLoad load = loadInstallerConfig(payload);
    EXPECT_EQ(load.verdict, PayloadVerdict::sound);
    EXPECT_EQ(load.storedIntegrity.str(), load.computedIntegrity.str());
    EXPECT_EQ(load.computedIntegrity.length(), kIntegrityTextLength);
    expectSameValues(load.config, values, false);
    // Values are views into the payload, never copies.
    EXPECT_GE(load.config.archive.data(), payload.data());
    EXPECT_LT(load.config.archive.data(), payload.data() + payload.size());
}

// The reader scans in blocks of 64 KiB. Sliding the archive's length moves
// every byte after it, tag by tag and value by value, across a block edge:
// each placement must still read as the sound payload it is.
TEST(LoadInstallerConfig, TagsAndValuesAcrossBlockEdgesAreRead) {
    const InstallerConfig small = sampleValues();
    const int64_t tail = writePayload(small).size() - small.archive.size();  // everything but the archive
    // The two opening tags in front of the archive fix where it starts, so its length alone
    // decides where it ends.
    const int64_t archiveAt = std::string(installDataTag().open).size() + open(PayloadField::archive).size();
    for (int64_t edge : {int64_t(65536), int64_t(2 * 65536)}) {
        // With crossing 3 at the edge 65536 the archive ends at 65533, and the first three bytes
        // of its closing tag lie before the edge. The last value of crossing makes the payload end
        // exactly at the edge.
        for (int64_t crossing = 0; crossing <= tail - archiveAt; ++crossing) {
            // The archive ends `crossing` bytes before the edge.
            InstallerConfig values = small;
            values.archive = bytes(std::string(static_cast<std::size_t>(edge - archiveAt - crossing), 'A'));
            ByteString payload = writePayload(values);
            ConfigLoad load = loadInstallerConfig(payload);
            ASSERT_EQ(load.verdict, PayloadVerdict::sound) << "edge " << edge << ", " << crossing << " bytes before";
            expectSameValues(load.config, values, false);
            // expectSameValues records failures without ending the test, so the loop has to stop
            // itself at the first placement that fails.
            if (::testing::Test::HasFailure()) FAIL() << "edge " << edge << ", " << crossing << " bytes before";
        }
    }
}

TEST(LoadInstallerConfig, EmptyAndNulLedTextsTakeTheirDefaults) {
    InstallerConfig values;
    values.archive = bytes("PK");
    values.agreementTitle = Text();  // empty
    values.runAfterInstall = Text("x");
    std::string content;
    for (int i = 0; i < kPayloadFieldCount; ++i) {
        PayloadField f = static_cast<PayloadField>(i);
        std::string v = str(payloadFieldBytes(values, f));
        // A text ends at its first NUL, so these 8 bytes read as an empty text and take the
        // default.
        if (f == PayloadField::agreementText) v = std::string("\0ignored", 8);
        if (f == PayloadField::installTitle) continue;  // missing altogether
        content += tagged(f, v);
    }
    ConfigLoad load = loadInstallerConfig(bytes(seal(content)));
    ASSERT_EQ(load.verdict, PayloadVerdict::sound);
    EXPECT_EQ(load.config.agreementTitle.str(), gbk("许可协议"));
    EXPECT_EQ(load.config.agreementText.str(), gbk("软件使用许可协议：无"));
    EXPECT_EQ(load.config.installTitle.str(), gbk("安装"));
    EXPECT_EQ(load.config.installText.str(), gbk("欢迎软件安装使用本软件"));
    EXPECT_EQ(load.config.runAfterInstall.str(), "x");
    EXPECT_TRUE(load.config.softwareName.empty());
    EXPECT_TRUE(load.config.icon.empty());
}

TEST(LoadInstallerConfig, ValueOrderDoesNotMatter) {
    InstallerConfig values = sampleValues();
    std::string content;
    // Runs from the last field to the first, so the archive comes behind the values it normally
    // precedes.
    for (int i = kPayloadFieldCount - 1; i >= 0; --i) {
        PayloadField f = static_cast<PayloadField>(i);
        content += tagged(f, str(payloadFieldBytes(values, f)));
    }
    ConfigLoad load = loadInstallerConfig(bytes(seal(content)));
    EXPECT_EQ(load.verdict, PayloadVerdict::sound);
    expectSameValues(load.config, values, false);
}

TEST(LoadInstallerConfig, RefusalsAndWhichOneApplies) {
    std::string good = str(writePayload(sampleValues()));
    std::string integrity = str(bytesBetween(bytes(good), bytes(integrityTag().open), bytes(integrityTag().close)));
    std::string upper = good;
    // Only the letters a to f change. The number stays the same, but the comparison distinguishes
    // case and refuses it.
    for (std::size_t at = upper.find(integrity), i = 0; i < integrity.size(); ++i)
        upper[at + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[at + i])));
    std::string noIntegrity = good.substr(0, good.find(integrityTag().open));
    // These three sealed payloads have a fitting integrity text, so the missing or empty archive
    // decides and the verdict becomes damaged.
    std::string noArchive = seal(tagged(PayloadField::softwareName, "x"));
    std::string emptyArchive = seal(tagged(PayloadField::archive, "") + tagged(PayloadField::softwareName, "x"));
    std::string emptySection = seal("");
    std::string extraBlank = good;
    extraBlank.insert(extraBlank.find(integrity), " ");

    // Cut after 40 bytes, a payload has lost its closing install-data tag and its integrity text.
    // The computed text is then that of zero bytes and the stored one is empty, so the two differ.
    struct Case { const char* what; std::string payload; PayloadVerdict want; } cases[] = {
        {"sound", good, PayloadVerdict::sound},
        {"integrity in upper case", upper, PayloadVerdict::incomplete},
        {"integrity section missing", noIntegrity, PayloadVerdict::incomplete},
        {"blank before the digits", extraBlank, PayloadVerdict::incomplete},
        {"truncated in the archive", good.substr(0, 40), PayloadVerdict::incomplete},
        {"no payload at all", "", PayloadVerdict::incomplete},
        {"archive missing, sealed", noArchive, PayloadVerdict::damaged},
        {"archive empty, sealed", emptyArchive, PayloadVerdict::damaged},
        {"section empty, sealed", emptySection, PayloadVerdict::damaged},
    };
    for (const Case& c : cases) {
        ConfigLoad load = loadInstallerConfig(bytes(c.payload));
        EXPECT_EQ(load.verdict, c.want) << c.what;
        EXPECT_EQ(load.computedIntegrity.length(), kIntegrityTextLength) << c.what;
    }
    // An absent section is digested as zero bytes, like an empty one.
    EXPECT_EQ(loadInstallerConfig(ByteString()).computedIntegrity.str(), computeIntegrityText(ByteString()).str());
}

TEST(LoadInstallerConfig, AnyChangedByteOfTheSectionIsRefused) {
    std::string good = str(writePayload(sampleValues()));
    std::size_t begin = std::string(installDataTag().open).size();
    std::size_t end = good.find(installDataTag().close);
    // The positions run from the first byte of the first inner tag to the last byte of the last
    // closing tag: the digest covers tags as well as values.
    for (std::size_t at : {begin, begin + 3, begin + 14, (begin + end) / 2, end - 2, end - 1}) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        EXPECT_NE(loadInstallerConfig(bytes(bad)).verdict, PayloadVerdict::sound) << "byte " << at;
    }
}

TEST(LoadInstallerConfig, TagCollisionsCutWhereTheFirstOccurrenceLies) {
    // The title is searched from the start of the section, so the pair inside the archive wins
    // over the one behind it.
    std::string archive = "PK" + tagged(PayloadField::agreementTitle, "inner") + "rest";
    std::string content = tagged(PayloadField::archive, archive) + tagged(PayloadField::agreementTitle, "outer");
    ConfigLoad load = loadInstallerConfig(bytes(seal(content)));
    EXPECT_EQ(load.verdict, PayloadVerdict::sound);
    EXPECT_EQ(load.config.agreementTitle.str(), "inner");

    // The archive stops at its first closing tag, leaving PK1. The verdict stays sound because the
    // digest covers the whole section, PK2 included.
    std::string shortened = "PK1" + close(PayloadField::archive) + "PK2";
    load = loadInstallerConfig(bytes(seal(tagged(PayloadField::archive, shortened))));
    EXPECT_EQ(load.verdict, PayloadVerdict::sound);
    EXPECT_EQ(str(load.config.archive), "PK1");

    // Here the section itself ends early, right after PK, so its digest differs from the one
    // seal() took over the full content.
    std::string endsEarly = "PK" + std::string(installDataTag().close) + "more";
    load = loadInstallerConfig(bytes(seal(tagged(PayloadField::archive, endsEarly))));
    EXPECT_EQ(load.verdict, PayloadVerdict::incomplete);
}

// Random payloads stitched from tags, values and noise: the single-pass
// reader must give exactly what searching each value from the start gives.
TEST(LoadInstallerConfig, AgreesWithTheLiteralReadingRules) {
    // The fixed seed gives the same 3000 payloads in each run, so a failure can be repeated.
    std::mt19937 rng(20261213);
    std::vector<std::string> pieces;
    for (const Text& t : allPayloadTags()) pieces.push_back(t.str());
    // The noise includes the start of a tag: 3C B0 B2 is how the install-data tag begins, so the
    // reader has to drop a match it has started and still find a real tag right behind it.
    for (const char* noise : {"<", "PK\x03\x04", "\0", "abc", "\xB0", "<\xB0\xB2", "x"}) pieces.push_back(noise);
    std::string good = str(writePayload(sampleValues()));
    for (int round = 0; round < 3000; ++round) {
        std::string p;
        // A third of the rounds splice one to three pieces into a sound payload. The others string
        // together 1 to 40 pieces, and those whose number is divisible by 7 are sealed, so that
        // they can get past the integrity check.
        if (round % 3 == 0) {
            p = good;  // a sound payload with a few pieces spliced in
            for (int k = rng() % 3; k >= 0; --k)
                p.insert(rng() % (p.size() + 1), pieces[rng() % pieces.size()]);
        } else {
            for (int k = rng() % 40; k >= 0; --k) p += pieces[rng() % pieces.size()];
            if (round % 7 == 0) p = seal(p);
        }
        ConfigLoad got = loadInstallerConfig(bytes(p)), want = referenceLoad(bytes(p));
        // The reference leaves texts undefaulted; compare verdict, integrity and raw values.
        ASSERT_EQ(got.verdict, want.verdict) << hex(p);
        ASSERT_EQ(got.storedIntegrity.str(), want.storedIntegrity.str()) << hex(p);
        ASSERT_EQ(got.computedIntegrity.str(), want.computedIntegrity.str()) << hex(p);
        for (int i = 0; i < kPayloadFieldCount; ++i) {
            PayloadField f = static_cast<PayloadField>(i);
            // Fields 1 to 4 are the texts with defaults; where the reference found nothing, the
            // reader has filled in its own wording.
            if (payloadFieldIsText(f) && i >= 1 && i <= 4 && payloadFieldBytes(want.config, f).empty()) continue;
            ASSERT_EQ(str(payloadFieldBytes(got.config, f)), str(payloadFieldBytes(want.config, f)))
                << payloadFieldName(f) << " in " << hex(p);
        }
    }
}

TEST(RefusalMessage, ThreeLinesForIncompleteBlankLineForDamaged) {
    ConfigLoad load;
    load.verdict = PayloadVerdict::incomplete;
    load.computedIntegrity = Text("0123abc");
    EXPECT_EQ(refusalMessage(load, "setup.exe").str(),
              "setup.exe\r\n0123abc\r\n" + gbk("安装程序不完整！无法安装，请重新下载！"));
    // The computed text is still set from above, yet the damaged message leaves its middle line
    // blank: the digits are shown for an integrity mismatch only.
    load.verdict = PayloadVerdict::damaged;
    EXPECT_EQ(refusalMessage(load, gbkText("安装.exe")).str(),
              gbk("安装.exe") + "\r\n\r\n" + gbk("安装程序已经损坏！无法安装，请重新下载！"));
}

} // namespace

namespace {

// The name read from the end is the name the whole read finds, in the
// payloads pack writes, with values of every size after the archive; a
// payload without one, or whose name lies before a large archive, gives
// none rather than a read of everything.
TEST(StoredSoftwareNameFromEnd, IsTheStoredNameAsTheWholeReadFindsIt) {
    struct Case {
        const char* what;
        std::string name, helpPage;
        std::size_t archiveBytes;
    } cases[] = {
        {"plain", "SampleApp", "https://help.example/", 100},
        {"GBK name", gbk("示例 程序"), "", 100},
        {"long help page", "App", "https://help.example/" + std::string(5000, 'x'), 100},
        {"no name", "", "https://help.example/", 100},
        {"large archive", "App", "", std::size_t(3) << 20},
    };
    for (const Case& c : cases) {
        InstallerConfig values;
        values.archive = bytes(std::string(c.archiveBytes, 'z'));
        values.softwareName = Text(c.name);
        values.errorHelpPage = Text(c.helpPage);
        const ByteString payload = writePayload(values);
        EXPECT_EQ(storedSoftwareNameFromEnd(payload).str(), storedPayloadValues(payload).softwareName.str()) << c.what;
        EXPECT_EQ(storedSoftwareNameFromEnd(payload).str(), c.name) << c.what;
    }
    std::string content;
    InstallerConfig values;
    values.archive = bytes(std::string(std::size_t(2) << 20, 'z'));
    values.softwareName = "First";
    for (PayloadField f : {PayloadField::softwareName, PayloadField::archive})
        content += tagged(f, str(payloadFieldBytes(values, f)));
    EXPECT_EQ(storedSoftwareNameFromEnd(bytes(seal(content))).str(), "") << "a name beyond the reach is not looked for";
}

} // namespace
