/*
 * Checks the ZIP reader end to end: archives built in memory are written to a scratch folder,
 * opened, and then queried or extracted entry by entry. Results are compared with what the entry
 * fields say and with what stat and plain file reads find on the disk. The recording file system
 * handed to the reader shows which folders it tried to create, so a refused path can be told from
 * one that failed halfway. Tests of relative paths first move the process into a folder of their
 * own.
 */
#include "archive/entry_fields.h"
#include "archive/zip_reader.h"

#include "archive_test_support.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace onesetup::test {
namespace {

// 2020-06-15 10:00:00 UTC, the clock reading of kDosDate and kDosTime.
constexpr int32_t kDosMoment = 1592215200;

class ZipReaderTest : public ::testing::Test {
protected:
    // The archive is written to the same a.zip on each call, so a loop should let its reader go
    // out of scope before opening the next one. A failed open is reported but does not stop the
    // test, which then carries on with whatever handle came back.
    ZipReaderHandle open(const std::vector<ZipItem>& items, const std::string& prefix = "") {
        ZipOpenResult r = openZipReader(files, scratch.put("a.zip", buildZip(items, prefix)));
        EXPECT_EQ(r.code, kZipOk);
        return std::move(r.reader);
    }

    Scratch scratch;
    RecordingFileSystem files;
};

// Changes the current folder for one test: the reader's base folder.
class CurrentFolder {
public:
    // The current folder belongs to the whole process. As a local of the test body this object is
    // destroyed before the fixture's scratch folder, so the process has left that folder by the
    // time it is removed.
    explicit CurrentFolder(const std::string& folder) {
        char buf[4096];
        saved_ = ::getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~CurrentFolder() { (void)::chdir(saved_.c_str()); }

private:
    std::string saved_;
};

// The expected values share the bit 0x80, and the low MS-DOS bits are added to it. Read-only also
// comes from a missing owner write bit in the upper half: 0x10 alone has no Unix mode and gives
// 0x80 | 0x10 | 0x01 = 0x91, while the same bit with mode 755 gives 0x90.
TEST_F(ZipReaderTest, AttributesFollowTheExternalAttributes) {
    struct Case {
        uint32_t external;
        uint32_t attributes;
    } cases[] = {
        {0x20, 0xA1},                              // MS-DOS archive bit, Unix half zero: read-only
        {kUnixFile644, 0x80},                      // owner may write
        {kUnixFolder755 | 0x10, 0x90},             // Unix folder with the MS-DOS directory bit
        {0x10, 0x91},                              // MS-DOS directory alone
        {0x40000000, 0x91},                        // Unix directory type alone
        {kUnixFile644 | 0x01, 0x81},               // MS-DOS read-only wins over the Unix mode
        {kUnixFile644 | 0x02 | 0x04, 0x86},        // hidden and system
        {0x03, 0x83},                              // read-only and hidden
    };
    std::vector<ZipItem> items;
    for (const Case& c : cases) {
        items.push_back(fileItem("f" + std::to_string(items.size()), "x"));
        items.back().external = c.external;
    }
    ZipReaderHandle reader = open(items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        ZipEntryResult got = getZipEntry(reader.get(), static_cast<int32_t>(i));
        ASSERT_EQ(got.code, kZipOk);
        EXPECT_EQ(got.entry.attributes, cases[i].attributes) << "external " << std::hex << cases[i].external;
        EXPECT_EQ(got.entry.index, static_cast<int32_t>(i));
    }
}

TEST_F(ZipReaderTest, EntriesAreReachedForwardsBackwardsAndCounted) {
    ZipReaderHandle reader = open({fileItem("a", "1"), fileItem("b", "22", 8), fileItem("c", "333"), fileItem("d", "")});
    // Index -1 asks for the number of entries, which comes back in the index field of an otherwise
    // blank entry.
    EXPECT_EQ(getZipEntry(reader.get(), -1).entry.index, 4);  // before anything is cached
    // The order jumps to the end, goes back, and repeats an entry, so a reader that could just
    // step forwards or that kept a stale cached entry would give a wrong name.
    for (int32_t i : {3, 1, 2, 0, 0, 3}) EXPECT_EQ(getZipEntry(reader.get(), i).entry.name.str(), std::string(1, "abcd"[i]));
    ZipEntryResult count = getZipEntry(reader.get(), -1);
    EXPECT_EQ(count.code, kZipOk);
    EXPECT_EQ(count.entry.index, 4);
    EXPECT_TRUE(count.entry.name.empty());
    EXPECT_EQ(count.entry.attributes, 0u);
    EXPECT_EQ(getZipEntry(reader.get(), 3).entry.name.str(), "d");  // the count left the cache alone

    ZipEntry b = getZipEntry(reader.get(), 1).entry;
    EXPECT_EQ(b.uncompressedSize, 2);
    // The exact size is left to zlib: two bytes can grow when deflated, so comparing with the
    // original size would prove nothing.
    EXPECT_GT(b.compressedSize, 0);

    // Valid indexes here are 0 to 3. 4 is the first one past the end, and -2 shows that the
    // special meaning of -1 does not extend to other negative numbers.
    for (int32_t bad : {4, 100, -2}) EXPECT_EQ(getZipEntry(reader.get(), bad).code, kZipBadArgument);
    EXPECT_EQ(getZipEntry(nullptr, 0).code, kZipBadArgument);
    EXPECT_EQ(extractZipEntry(nullptr, 0, scratch.path("x")), kZipBadArgument);
    EXPECT_EQ(extractZipEntry(reader.get(), 4, scratch.path("x")), kZipBadArgument);
}

TEST_F(ZipReaderTest, OpenFailsOnMissingFilesAndNonArchives) {
    EXPECT_EQ(openZipReader(files, scratch.path("missing.zip")).code, kZipOpenFailed);
    EXPECT_EQ(openZipReader(files, scratch.put("junk.zip", std::string(100, 'j'))).code, kZipOpenFailed);
    EXPECT_EQ(openZipReader(files, scratch.put("empty.zip", "")).code, kZipOpenFailed);
    EXPECT_EQ(openZipReader(files, scratch.path()).code, kZipOpenFailed);  // a folder

    // Data ahead of the archive, as in a self-extracting file, is allowed for.
    ZipReaderHandle reader = open({fileItem("in.txt", "inside")}, std::string(1000, 'S'));
    ASSERT_TRUE(reader);
    EXPECT_EQ(extractZipEntry(reader.get(), 0, scratch.path("in.txt")), kZipOk);
    EXPECT_EQ(readLinuxFile(scratch.linux("in.txt")), "inside");
}

// One field is bent per case, against an entry of five stored bytes with an eight-letter name.
// Methods 12 and 1 stand in both headers, so they are refused for the method itself and not for a
// mismatch. With bit 3 set, zero CRC and sizes in the local header are accepted, since the format
// then puts the real values after the data.
TEST_F(ZipReaderTest, LocalHeaderMustAgreeWithTheCentralDirectory) {
    struct Case {
        const char* what;
        void (*bend)(ZipItem&);
        int32_t code;
    } cases[] = {
        {"signature", [](ZipItem& i) { i.localSignature = 0x04034B51; }, kZipBadHeader},
        {"method", [](ZipItem& i) { i.localMethod = 8; }, kZipBadHeader},
        {"crc", [](ZipItem& i) { i.localCrc = 1; }, kZipBadHeader},
        {"compressed size", [](ZipItem& i) { i.localCompressedSize = 4; }, kZipBadHeader},
        {"uncompressed size", [](ZipItem& i) { i.localUncompressedSize = 0xFFFFFFFF; }, kZipBadHeader},
        {"name length", [](ZipItem& i) { i.localNameLength = 4; }, kZipBadHeader},
        {"method 12 in both", [](ZipItem& i) { i.method = 12; }, kZipBadHeader},
        {"method 1 in both", [](ZipItem& i) { i.method = 1; }, kZipBadHeader},
        {"sizes deferred (bit 3)", [](ZipItem& i) { i.flags = 8; i.localCrc = 0; i.localCompressedSize = 0; i.localUncompressedSize = 0; }, kZipOk},
    };
    for (const Case& c : cases) {
        ZipItem bent = fileItem("bent.txt", "hello");
        c.bend(bent);
        // The intact entry in front shows that one bad local header does not spoil the archive:
        // opening succeeds and entry 0 can still be read.
        ZipReaderHandle reader = open({fileItem("good.txt", "fine"), bent});
        EXPECT_EQ(getZipEntry(reader.get(), 0).code, kZipOk) << c.what;
        EXPECT_EQ(getZipEntry(reader.get(), 1).code, c.code) << c.what;
        // Extraction has to report the same code as the lookup, so a caller that skips getZipEntry
        // meets the same header check.
        EXPECT_EQ(extractZipEntry(reader.get(), 1, scratch.path("out.txt")), c.code) << c.what;
    }
}

FileTime dosMoment() { return fileTimeFromUnixSeconds(kDosMoment); }

// Each of the three times falls back to the MS-DOS clock on its own. A block is read as far as its
// bytes go: flags 0x07 with two times still yield modification and access, and creation alone
// falls back. The 300-byte block ahead of the UT block checks that unrelated blocks are stepped
// over by their full 16-bit length.
TEST_F(ZipReaderTest, TimesComeFromTheDosClockAndTheUtBlock) {
    const FileTime dos = dosMoment();
    const int32_t m = 1600000000, a = 1600000100, c = 1500000000;
    std::string cutField = le16(0x5455) + le16(13) + std::string(1, 0x07) + le32(m) + le32(a);  // says 13, holds 9
    struct Case {
        const char* what;
        std::string extra;
        FileTime modification, access, creation;
    } cases[] = {
        {"no UT block: the MS-DOS clock reading taken as UTC", "", dos, dos, dos},
        {"flags 0x03: modification and access", utBlock(0x03, {m, a}), fileTimeFromUnixSeconds(m), fileTimeFromUnixSeconds(a), dos},
        {"flags 0x07: all three", utBlock(0x07, {m, a, c}), fileTimeFromUnixSeconds(m), fileTimeFromUnixSeconds(a), fileTimeFromUnixSeconds(c)},
        {"a 300-byte block first", extraBlock(0x7075, std::string(300, 'u')) + utBlock(0x01, {m}), fileTimeFromUnixSeconds(m), dos, dos},
        {"block shorter than its flags", utBlock(0x07, {m, a}), fileTimeFromUnixSeconds(m), fileTimeFromUnixSeconds(a), dos},
        {"block running past the field", cutField, fileTimeFromUnixSeconds(m), fileTimeFromUnixSeconds(a), dos},
        {"a time before 1970", utBlock(0x01, {-86400}), fileTimeFromUnixSeconds(-86400), dos, dos},
        {"a field of 4 bytes", le16(0x5455) + le16(0), dos, dos, dos},
    };
    for (const Case& k : cases) {
        ZipItem item = fileItem("t.txt", "t");
        item.localExtra = k.extra;
        ZipReaderHandle reader = open({item});
        ZipEntryResult got = getZipEntry(reader.get(), 0);
        ASSERT_EQ(got.code, kZipOk) << k.what;
        EXPECT_EQ(got.entry.modificationTime, k.modification) << k.what;
        EXPECT_EQ(got.entry.accessTime, k.access) << k.what;
        EXPECT_EQ(got.entry.creationTime, k.creation) << k.what;
    }
    // File times count steps of 100 nanoseconds from 1601. The first number is 1970 on that scale
    // and the second is one day, 86400 * 10000000, so a moment before 1970 must come out smaller
    // without wrapping.
    EXPECT_EQ(fileTimeFromUnixSeconds(-86400), 116444736000000000ull - 864000000000ull);
    EXPECT_EQ(dos, (static_cast<FileTime>(kDosMoment) + 11644473600ull) * 10000000ull);
}

TEST_F(ZipReaderTest, ARefusedDosDateLeavesTheTimeOfWriting) {
    ZipItem refused = fileItem("feb30.txt", "x");
    // 30 February fits the bit fields but is no real date, so there is no MS-DOS time to fall back
    // on.
    refused.dosDate = ((2020 - 1980) << 9) | (2 << 5) | 30;
    ZipItem withUt = refused;
    withUt.name = "feb30ut.txt";
    withUt.localExtra = utBlock(0x01, {1600000000});
    ZipReaderHandle reader = open({refused, withUt});

    ZipEntry e = getZipEntry(reader.get(), 0).entry;
    EXPECT_EQ(e.modificationTime, 0u);
    EXPECT_EQ(e.accessTime, 0u);
    EXPECT_EQ(e.creationTime, 0u);
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(extractZipEntry(reader.get(), 0, scratch.path("feb30.txt")), kZipOk);
    struct stat st;
    ASSERT_EQ(::stat(scratch.linux("feb30.txt").c_str(), &st), 0);
    // The lower bound shows that the file kept its time of writing instead of being stamped from a
    // zero file time. The second of slack allows for a file clock that runs slightly behind
    // std::time.
    EXPECT_GE(st.st_mtime, before - 1);

    ZipEntry u = getZipEntry(reader.get(), 1).entry;
    EXPECT_EQ(u.modificationTime, fileTimeFromUnixSeconds(1600000000));
    // The UT block holds a modification time and nothing else. Access would normally take the
    // MS-DOS time, but that was refused, so it stays zero.
    EXPECT_EQ(u.accessTime, 0u);
}

TEST_F(ZipReaderTest, ExtractedFilesHoldTheDataAttributesAndTimes) {
    std::string text;
    // Repetitive text of 208890 bytes deflates to far less than its size, which makes the reader
    // produce much more output than it takes in.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    std::string noise;
    uint32_t x = 12345;
    // Pseudo-random bytes hardly compress, so here the deflated input is long as well. The
    // unsigned arithmetic wraps by definition and the seed is fixed, which makes the content the
    // same on each run.
    for (int i = 0; i < 70000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    ZipItem timed = fileItem("timed.txt", "stamp");
    timed.localExtra = utBlock(0x03, {1600000000, 1600000500});
    ZipItem readOnly = fileItem("ro.txt", "ro");
    readOnly.external = 0x01;
    ZipReaderHandle reader = open({fileItem("small.txt", "hello"), fileItem("text.txt", text, 8),
                                   fileItem("noise.bin", noise, 8), fileItem("empty.txt", ""), timed, readOnly});
    const char* names[] = {"small.txt", "text.txt", "noise.bin", "empty.txt", "timed.txt", "ro.txt"};
    const std::string contents[] = {"hello", text, noise, "", "stamp", "ro"};
    for (int i = 0; i < 6; ++i) ASSERT_EQ(extractZipEntry(reader.get(), i, scratch.path(names[i])), kZipOk) << names[i];
    // Times before contents: reading a file moves its access time.
    struct stat st;
    ASSERT_EQ(::stat(scratch.linux("timed.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_EQ(st.st_atime, 1600000500);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(readLinuxFile(scratch.linux(names[i])), contents[i]) << names[i];
    ASSERT_EQ(::stat(scratch.linux("small.txt").c_str(), &st), 0);
    // This entry has no UT block, so the file is stamped with the default MS-DOS date and time
    // read as UTC.
    EXPECT_EQ(st.st_mtime, kDosMoment);
    ASSERT_EQ(::stat(scratch.linux("ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    // A read-only file is not replaced: Windows refuses, and so does the host layer.
    EXPECT_EQ(extractZipEntry(reader.get(), 0, scratch.path("ro.txt")), kZipOpenFailed);
    EXPECT_EQ(readLinuxFile(scratch.linux("ro.txt")), "ro");
}

TEST_F(ZipReaderTest, CorruptedDataFailsTheEntry) {
    const std::string data = "the quick brown fox jumps over the lazy dog, again and again and again";
    ZipItem base = fileItem("f.txt", data, 8);
    struct Case {
        const char* what;
        ZipItem item;
    };
    // The damage sits in the data or in a CRC that both headers share. The headers therefore
    // agree, the lookup succeeds, and the fault shows up at extraction.
    std::vector<Case> cases;
    cases.push_back({"stored, wrong CRC", fileItem("f.txt", data)});
    cases.back().item.crc = 0xDEADBEEF;
    cases.push_back({"deflated, wrong CRC", base});
    cases.back().item.crc = 0xDEADBEEF;
    cases.push_back({"deflated stream cut short", base});
    cases.back().item.storedData = std::string("\x4b\x4c\x4a", 3);
    cases.push_back({"not a deflate stream", base});
    cases.back().item.storedData = std::string(40, '\xff');
    cases.push_back({"stored data shorter than its size", fileItem("f.txt", data)});
    // Ten bytes are written and both headers record a compressed size of 10, while the
    // uncompressed size remains 70. The entry ends before its promised length.
    cases.back().item.storedData = data.substr(0, 10);
    for (const Case& c : cases) {
        ZipReaderHandle reader = open({c.item});
        ASSERT_EQ(getZipEntry(reader.get(), 0).code, kZipOk) << c.what;
        EXPECT_EQ(extractZipEntry(reader.get(), 0, scratch.path("f.txt")), kZipDataFailed) << c.what;
    }
}

TEST_F(ZipReaderTest, RelativeOutputPathsGetTheirFoldersBelowTheBase) {
    ::mkdir(scratch.linux("work").c_str(), 0755);
    CurrentFolder inWork(scratch.linux("work"));
    ZipReaderHandle reader = open({fileItem("f.txt", "f")});
    const std::string base = scratch.path("work").str() + "\\";

    ASSERT_EQ(extractZipEntry(reader.get(), 0, "abc\\sub\\f.txt"), kZipOk);
    // The missing folders are created one level at a time, parent first, and are asked for by full
    // path even though the output path was relative.
    EXPECT_EQ(files.created, (std::vector<std::string>{base + "abc", base + "abc\\sub"}));
    EXPECT_EQ(readLinuxFile(scratch.linux("work/abc/sub/f.txt")), "f");

    // These cover a parent step with either separator, a drive and a rooted path. The empty record
    // afterwards shows that the path is refused before the first folder is made, not after some
    // have been created.
    for (const char* outside : {"..\\x\\f.txt", "../x/f.txt", "C:\\x\\f.txt", "\\x\\f.txt"}) {
        files.created.clear();
        EXPECT_EQ(extractZipEntry(reader.get(), 0, outside), kZipOpenFailed) << outside;
        EXPECT_TRUE(files.created.empty()) << outside;
    }
    EXPECT_FALSE(linuxPathExists(scratch.linux("x")));
}

TEST_F(ZipReaderTest, DirectoryEntriesStayBelowTheBase) {
    ::mkdir(scratch.linux("work").c_str(), 0755);
    CurrentFolder inWork(scratch.linux("work"));
    // The last name steps back through "..", hidden by a trailing blank that Windows drops. It is
    // refused although "a/../b" would still end below the base, and not even the folder "a" is
    // created.
    ZipReaderHandle reader = open({folderItem("d1/d2/"), folderItem("../up/"), folderItem("/abs/"), folderItem("C:/drive/"),
                                   folderItem("a/.. /b/")});
    const std::string base = scratch.path("work").str() + "\\";
    // A directory entry is placed by its own name, so the output path stays empty.
    EXPECT_EQ(extractZipEntry(reader.get(), 0, ""), kZipOk);
    EXPECT_EQ(files.created, (std::vector<std::string>{base + "d1", base + "d1\\d2"}));
    EXPECT_TRUE(linuxPathExists(scratch.linux("work/d1/d2")));
    for (int32_t hostile = 1; hostile <= 4; ++hostile) {
        files.created.clear();
        EXPECT_EQ(extractZipEntry(reader.get(), hostile, ""), kZipOpenFailed) << hostile;
        EXPECT_TRUE(files.created.empty()) << hostile;
    }
    EXPECT_FALSE(linuxPathExists(scratch.linux("up")));
}

TEST_F(ZipReaderTest, LongNamesAndPathsFailWithoutOverrun) {
    const std::string longName(300, 'n');
    ZipReaderHandle reader = open({fileItem(longName, "long"), fileItem("s.txt", "short")});
    ZipEntryResult got = getZipEntry(reader.get(), 0);
    ASSERT_EQ(got.code, kZipOk);
    // The name is cut to 259 bytes, which with a closing NUL fills the 260 of a classic Windows
    // path. The lookup itself still succeeds.
    EXPECT_EQ(got.entry.name.str(), longName.substr(0, 259));

    // Any folder and the cut name make a path of 260 bytes or more.
    EXPECT_EQ(extractZipEntry(reader.get(), 0, Text("\\" + got.entry.name.str())), kZipOpenFailed);

    // The folder path is made 257 bytes long whatever the scratch path measures: a root of 28
    // bytes takes one slash and 228 letters. Adding "/f" then gives 259, the longest path
    // accepted, and "/ff" gives 260, the first one refused.
    const std::string folder = scratch.linux() + "/" + std::string(259 - scratch.linux().size() - 3, 'd');
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(folder.size() + 2, 259u);
    EXPECT_EQ(extractZipEntry(reader.get(), 1, installerPathOf(folder + "/f")), kZipOk);
    EXPECT_EQ(extractZipEntry(reader.get(), 1, installerPathOf(folder + "/ff")), kZipOpenFailed);
    EXPECT_FALSE(linuxPathExists(folder + "/ff"));
}

} // namespace
} // namespace onesetup::test
