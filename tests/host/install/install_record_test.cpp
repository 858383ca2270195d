/*
 * Checks that an install record reads back as it was written and that a damaged or doctored one is
 * refused. The tests start from sampleRecord and change it in one of two places: in its fields
 * before writing, which gives a bad path a matching digest, or in the written bytes. The last test
 * rebuilds header and digest by hand, so it depends on the layout of the record.
 */
#include "test_support.h"

#include "install/install_record.h"
#include "payload/integrity.h"

#include <gtest/gtest.h>

#include <functional>

using namespace onesetup;
using namespace onesetup::test;

namespace {

// Has to stay a record the reader accepts: the refusal tests add one fault to it, and they would
// prove nothing if the sample were refused for a reason of its own.
InstallRecord sampleRecord() {
    InstallRecord r;
    r.softwareName = Text(gbk("示例 程序"));
    r.scope = RegistryScope::machine;
    r.processesToEnd = "a.exe,b.exe";
    r.folders = {"data", Text("data\\" + gbk("说明"))};
    r.files = {"app.exe", Text("data\\" + gbk("说明") + "\\readme.txt"), "uninstall.exe"};
    // The second link ends in .LNK, so the reader's check of the ending has to ignore case.
    r.links = {"C:\\Users\\u\\Desktop\\App.lnk", "C:\\ProgramData\\Start Menu\\Programs\\Maker\\App.LNK"};
    r.startMenuFolders = {"C:\\ProgramData\\Start Menu\\Programs\\Maker\\"};
    return r;
}

// Gives the digest as text of 32 characters, the length it takes up in the header.
std::string md5Hex(const std::string& s) {
    Md5Stream md5;
    md5.add(s.data(), s.size());
    return md5.finishAsText().str();
}

std::vector<std::string> strs(const TextList& l) {
    std::vector<std::string> v;
    for (const Text& t : l) v.push_back(t.str());
    return v;
}

TEST(InstallRecord, ReadsBackWhatWasWritten) {
    InstallRecord w = sampleRecord();
    InstallRecordRead r = readInstallRecord(writeInstallRecord(w));
    ASSERT_TRUE(r.sound) << r.error;
    EXPECT_EQ(r.record.softwareName.str(), w.softwareName.str());
    EXPECT_EQ(r.record.scope, RegistryScope::machine);
    EXPECT_EQ(r.record.processesToEnd.str(), "a.exe,b.exe");
    EXPECT_EQ(strs(r.record.folders), strs(w.folders));
    EXPECT_EQ(strs(r.record.files), strs(w.files));
    EXPECT_EQ(strs(r.record.links), strs(w.links));
    EXPECT_EQ(strs(r.record.startMenuFolders), strs(w.startMenuFolders));

    // The second round covers the other scope and an empty process list, which must read back as
    // sound too.
    w.scope = RegistryScope::user;
    w.processesToEnd = Text();
    r = readInstallRecord(writeInstallRecord(w));
    ASSERT_TRUE(r.sound) << r.error;
    EXPECT_EQ(r.record.scope, RegistryScope::user);
}

// Every shorter record, every record with one byte changed, and one with a
// byte more is refused: an uninstaller that read a part of its list would
// leave the rest, one that read a changed list might remove other files.
TEST(InstallRecord, RefusesTruncatedAndDamagedRecords) {
    const std::string good = writeInstallRecord(sampleRecord()).toString();
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(readInstallRecord(bytes(good.substr(0, n))).sound) << "cut at " << n;
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        // Flips one bit, so the byte is sure to differ. In a letter this changes just the case,
        // 'a' (0x61) to 'A' (0x41), so a reader that ignored case in the digest would fail here.
        bad[i] = static_cast<char>(bad[i] ^ 0x20);
        EXPECT_FALSE(readInstallRecord(bytes(bad)).sound) << "byte " << i;
    }
    EXPECT_FALSE(readInstallRecord(bytes(good + std::string(1, '\0'))).sound);
}

// Records edited by hand carry a matching digest: the paths themselves
// must keep the uninstaller inside what an installation can have made.
TEST(InstallRecord, RefusesPathsThatLeadElsewhere) {
    // The edits are made before writing, so the digest fits and the refusal must come from the
    // content. Both '\' and '/' count as separators in a parent path. In the trail byte row 0x5C
    // is the second byte of a two-byte character, and the entry is refused all the same.
    struct Case {
        const char* what;
        std::function<void(InstallRecord&)> edit;
    } cases[] = {
        {"parent part", [](InstallRecord& r) { r.files.push_back("..\\..\\Windows\\win.ini"); }},
        {"parent part inside", [](InstallRecord& r) { r.files.push_back("data\\..\\..\\x"); }},
        {"parent part of dots and blanks", [](InstallRecord& r) { r.folders.push_back(". .\\x"); }},
        {"slash parent", [](InstallRecord& r) { r.files.push_back("data/../../x"); }},
        {"absolute file", [](InstallRecord& r) { r.files.push_back("C:\\Windows\\win.ini"); }},
        {"rooted file", [](InstallRecord& r) { r.files.push_back("\\Windows\\win.ini"); }},
        {"stream", [](InstallRecord& r) { r.files.push_back("app.exe:evil"); }},
        {"empty file", [](InstallRecord& r) { r.files.push_back(Text()); }},
        {"device", [](InstallRecord& r) { r.files.push_back("data\\CON"); }},
        {"trail byte 0x5C then dots", [](InstallRecord& r) { r.files.push_back("\xB0\x5C..\\x"); }},
        {"link not a .lnk", [](InstallRecord& r) { r.links.push_back("C:\\Windows\\system.ini"); }},
        {"relative link", [](InstallRecord& r) { r.links.push_back("Desktop\\App.lnk"); }},
        {"link with parent part", [](InstallRecord& r) { r.links.push_back("C:\\Users\\u\\Desktop\\..\\..\\x.lnk"); }},
        {"UNC link", [](InstallRecord& r) { r.links.push_back("\\\\server\\share\\x.lnk"); }},
        {"start menu folder with parent part", [](InstallRecord& r) { r.startMenuFolders.push_back("C:\\Programs\\..\\"); }},
        {"name with separator", [](InstallRecord& r) { r.softwareName = "..\\Windows"; }},
        {"empty name", [](InstallRecord& r) { r.softwareName = Text(); }},
    };
    for (const Case& c : cases) {
        // A new sample for each row keeps the edits from adding up, so the one fault named in the
        // row is what causes the refusal.
        InstallRecord r = sampleRecord();
        c.edit(r);
        InstallRecordRead read = readInstallRecord(writeInstallRecord(r));
        EXPECT_FALSE(read.sound) << c.what;
        // The sample lists three files, so a reader that handed on what it had read before the
        // fault would show here.
        EXPECT_TRUE(read.record.files.empty()) << c.what << ": nothing of a refused record is handed on";
    }
}

TEST(InstallRecord, RefusesAFrameThatIsNotExactlyOnesOwn) {
    const std::string good = writeInstallRecord(sampleRecord()).toString();
    // A version this reader does not know.
    std::string other = good;
    // The digest covers the body and not the header, so it still matches here and the refusal
    // rests on this byte.
    other[4] = 2;
    EXPECT_FALSE(readInstallRecord(bytes(other)).sound);
    // A NUL inside an entry, an unknown kind and a second name, each with a
    // digest made to match.
    struct Extra { std::string entry; bool sound; } extras[] = {
        {std::string("\x04\x01\x00" "z", 4), true},  // the way the digest is made to match works
        {std::string("\x04\x03\x00" "a\0b", 6), false},
        {std::string("\x09\x01\x00" "x", 4), false},
        {std::string("\x01\x03\x00" "abc", 6), false},
        {std::string("\x02\x04\x00" "HKCR", 7), false},
    };
    // An entry is a kind byte, a two-byte length with the low byte first, and the text: 04 01 00
    // 'z' is kind 4 with one character. The lengths passed to std::string are needed because the
    // entries contain NUL bytes, at which a plain literal would end.
    for (const auto& [extra, sound] : extras) {
        std::string body = good.substr(kInstallRecordHeaderSize) + extra;
        std::string record = good.substr(0, kInstallRecordHeaderSize);
        // The header counts the entries from byte 8. Just the low byte is raised, which is enough
        // while the sample has fewer than 255 entries.
        uint32_t count = static_cast<unsigned char>(record[8]) + 1u;
        record[8] = static_cast<char>(count);
        // The body size is stored low byte first: 300 bytes, 0x012C, become 0x2C and 0x01. Two
        // bytes are set here, so the body must stay below 65536.
        record[12] = static_cast<char>(body.size() & 0xFF);
        record[13] = static_cast<char>(body.size() >> 8);
        std::string digest = md5Hex(body);
        // Must come after the entry is added, as the digest is taken over the new body. It
        // replaces the 32 characters from byte 16 and leaves the header's length unchanged.
        record.replace(16, 32, digest);
        EXPECT_EQ(readInstallRecord(bytes(record + body)).sound, sound) << hex(extra);
    }
}

} // namespace
