#include "archive/archive_extractor.h"
#include "archive/archive_paths.h"

#include "archive_test_support.h"
#include "solid_builder.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

namespace onesetup::test {
namespace {

using Events = std::vector<int32_t>;

// The archive file of either kind for the same ZIP bytes: as they are, or
// as the solid stream of them.
std::string inKind(ArchiveKind kind, const std::string& zip) {
    return kind == ArchiveKind::zip ? zip : wrapSolid(zip);
}

// The same entries as either kind of archive holds them: a solid archive
// stores what a ZIP deflates.
std::string archiveOf(ArchiveKind kind, std::vector<ZipItem> items, const std::string& prefix = "") {
    if (kind == ArchiveKind::solid)
        for (ZipItem& i : items)
            if (i.method == 8) i.method = 0;
    return inKind(kind, buildZip(items, prefix));
}

// Every table below runs on both kinds of archive, with the same
// expectations unless a case names the difference.
class ExtractorTest : public ::testing::TestWithParam<ArchiveKind> {
protected:
    ArchiveKind kind() const { return GetParam(); }
    bool solid() const { return kind() == ArchiveKind::solid; }
    std::string zipOf(const std::vector<ZipItem>& items, const std::string& prefix = "") const {
        return archiveOf(kind(), items, prefix);
    }
    int32_t extract(const std::vector<ZipItem>& items, const std::string& target = "out") {
        return extractFile(scratch.put("a.zip", zipOf(items)), target);
    }
    int32_t extractFile(const Text& zip, const std::string& target = "out") {
        ArchiveExtractor extractor(files, log.event(), kind());
        return resultCode(extractor.extractToFolder(zip, scratch.path(target)));
    }
    std::vector<ZipItem> numberedFiles(int n) {
        std::vector<ZipItem> items;
        for (int i = 0; i < n; ++i) items.push_back(fileItem("f" + std::to_string(i) + ".txt", std::to_string(i)));
        return items;
    }

    Scratch scratch;
    RecordingFileSystem files;
    EventLog log;
};

// The quotient is a floating-point number and can fall just short: 57 / 100 * 100 comes to a
// little under 57 and is cut to 56. A total of 0 gives 0, and the largest 32-bit values still give
// 100.
TEST(ProgressPercentTest, DividesFirstThenMultipliesAndTruncates) {
    EXPECT_EQ(progressPercent(0, 0), 0);
    EXPECT_EQ(progressPercent(5, 0), 0);
    EXPECT_EQ(progressPercent(28, 100), 28);
    EXPECT_EQ(progressPercent(29, 100), 28);  // 0.29 * 100 is just below 29
    EXPECT_EQ(progressPercent(57, 100), 56);
    EXPECT_EQ(progressPercent(100, 100), 100);
    EXPECT_EQ(progressPercent(0xFFFFFFFFu, 0xFFFFFFFFu), 100);
}

TEST_P(ExtractorTest, SevenEntriesReportAfterEachEntryThenAHundred) {
    EXPECT_EQ(extract(numberedFiles(7)), 1);
    EXPECT_EQ(log.percents, (Events{0, 14, 28, 42, 57, 71, 85, 100}));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(readLinuxFile(scratch.linux("out/f" + std::to_string(i) + ".txt")), std::to_string(i));
}

TEST_P(ExtractorTest, AHundredEntriesRepeatAndSkipPercentages) {
    EXPECT_EQ(extract(numberedFiles(100)), 1);
    ASSERT_EQ(log.percents.size(), 101u);
    EXPECT_EQ(log.percents[28], 28);
    EXPECT_EQ(log.percents[29], 28);
    EXPECT_EQ(log.percents[57], 56);
    EXPECT_EQ(log.percents[99], 99);
    EXPECT_EQ(log.percents[100], 100);
}

TEST_P(ExtractorTest, RefusalsAndEarlyFailuresReportOnce) {
    const std::string zipOfOne = buildZip({fileItem("a.txt", "a")});
    const std::string endRecordOnly = zipOf({});
    struct Case {
        const char* what;
        std::function<Text()> zip;
        std::string target;
        int32_t result;
        Events events;
    } cases[] = {
        {"empty ZIP path", [] { return Text(); }, "t1", -1, {}},
        {"empty target", [&] { return scratch.put("z.zip", inKind(kind(), zipOfOne)); }, "", -1, {}},
        {"nothing at the ZIP path", [&] { return scratch.path("missing.zip"); }, "t2", -1, {0}},
        {"not a local header", [&] { return scratch.put("z.zip", inKind(kind(), "XK\x03\x04" + zipOfOne.substr(4))); }, "t3", 0, {0}},
        {"shorter than 32 bytes", [&] { return scratch.put("z.zip", inKind(kind(), zipOfOne.substr(0, 31))); }, "t4", 0, {0}},
        {"end record only", [&] { return scratch.put("z.zip", endRecordOnly); }, "t5", 0, {0}},
        {"data ahead of the archive", [&] { return scratch.put("z.zip", zipOf({fileItem("a.txt", "a")}, "MZ")); }, "t6", 0, {0}},
        {"a folder at the ZIP path", [&] { return scratch.path(); }, "t7", 0, {0}},
    };
    for (const Case& c : cases) {
        log.percents.clear();
        ArchiveExtractor extractor(files, log.event(), kind());
        const Text target = c.target.empty() ? Text() : scratch.path(c.target);
        EXPECT_EQ(resultCode(extractor.extractToFolder(c.zip(), target)), c.result) << c.what;
        EXPECT_EQ(log.percents, c.events) << c.what;
        if (c.result == 0) {
            // The missing target was created before the archive was looked at.
            EXPECT_TRUE(listTree(scratch.linux(c.target)).empty()) << c.what;
            EXPECT_TRUE(linuxPathExists(scratch.linux(c.target))) << c.what;
        }
    }
}

TEST_P(ExtractorTest, MissingTargetFoldersAreCreatedShortestFirst) {
    Text bad = scratch.put("bad.zip", std::string(64, 'x'));
    EXPECT_EQ(extractFile(bad, "A/B"), 0);
    const std::string root = scratch.path().str();
    std::vector<std::string> expected = {root + "\\A\\", root + "\\A\\B\\"};
    EXPECT_EQ(files.created, expected);
    EXPECT_TRUE(linuxPathExists(scratch.linux("A/B")));
}

// "\\server\share\" is where a network path's folders begin: neither the
// server nor the share is a folder to create.
TEST(CreateFolderPath, NetworkPathsStartAfterTheShare) {
    // Answers that nothing exists and that each creation works, and notes both in one list,
    // creations with a plus. The list so shows each prefix the walk visits, checked first and then
    // created.
    struct Walk : HostFileSystem {
        std::vector<std::string> asked;
        bool pathExists(const Text& path) override {
            asked.push_back(path.str());
            return false;
        }
        bool createFolder(const Text& path) override {
            asked.push_back("+" + path.str());
            return true;
        }
    };
    // A path of only a server and a share leaves nothing to create and still counts as success,
    // while a drive root is asked about and created like a folder.
    struct Case { std::string folder; std::vector<std::string> asked; } cases[] = {
        {"\\\\server\\share\\App", {"\\\\server\\share\\App\\", "+\\\\server\\share\\App\\"}},
        {"\\\\server\\share", {}},
        {"C:\\A", {"C:\\", "+C:\\", "C:\\A\\", "+C:\\A\\"}},
    };
    for (const Case& c : cases) {
        Walk walk;
        EXPECT_TRUE(createFolderPath(walk, Text(c.folder))) << c.folder;
        EXPECT_EQ(walk.asked, c.asked) << c.folder;
    }
}

TEST_P(ExtractorTest, AGbkFolderWhoseTrailByteIsABackslashIsCreatedWhole) {
    const std::string character = "\xD5\x5C";  // a double-byte character ending in 0x5C
    EXPECT_EQ(extract({fileItem(character + ".txt", "gbk")}, character + "app"), 1);
    EXPECT_EQ(listTree(scratch.linux()), (std::vector<std::string>{"a.zip", character + "app",
                                                                   character + "app/" + character + ".txt"}));
    EXPECT_EQ(files.created, (std::vector<std::string>{scratch.path().str() + "\\" + character + "app\\"}));
}

TEST_P(ExtractorTest, AnAnswerOfZeroStopsAfterThatEntry) {
    struct Case {
        std::optional<int32_t> answer;
        int32_t result;
        Events events;
        std::size_t filesWritten;
    } cases[] = {
        {0, 1, {0}, 1},
        {1, 1, {0, 33, 66, 100}, 3},
        {std::nullopt, 1, {0, 33, 66, 100}, 3},
    };
    int run = 0;
    for (const Case& c : cases) {
        log.percents.clear();
        log.answer = c.answer;
        const std::string target = "stop" + std::to_string(run++);
        EXPECT_EQ(extract(numberedFiles(3), target), c.result);
        EXPECT_EQ(log.percents, c.events);
        EXPECT_EQ(listTree(scratch.linux(target)).size(), c.filesWritten);
    }
}

// The program is ending while the extraction works: the entry at hand is
// finished and reported, no other entry is started, and the run does not
// claim the list was walked to its end.
TEST_P(ExtractorTest, ACancelStopsBeforeTheNextEntry) {
    struct Case {
        int cancelAfterEvents;  // the program ends once this many events came; -1 never
        int32_t result;
        Events events;
        std::size_t filesWritten;
    } cases[] = {
        {0, 0, {}, 0},
        {1, 0, {0}, 1},
        {2, 0, {0, 33}, 2},
        {-1, 1, {0, 33, 66, 100}, 3},
    };
    int run = 0;
    for (const Case& c : cases) {
        log.percents.clear();
        ProgressEvent event = log.event();
        event.cancelled = [&] {
            return c.cancelAfterEvents >= 0 && log.percents.size() >= static_cast<std::size_t>(c.cancelAfterEvents);
        };
        const std::string target = "cancel" + std::to_string(run++);
        ExtractionFailure failure;
        ArchiveExtractor extractor(files, event, kind());
        const ExtractionResult r =
            extractor.extractToFolder(scratch.put("a.zip", zipOf(numberedFiles(3))), scratch.path(target), &failure);
        EXPECT_EQ(resultCode(r), c.result) << c.cancelAfterEvents;
        EXPECT_EQ(log.percents, c.events) << c.cancelAfterEvents;
        EXPECT_EQ(listTree(scratch.linux(target)).size(), c.filesWritten) << c.cancelAfterEvents;
        if (c.result == 0) { EXPECT_EQ(failure.why, "the extraction was cancelled"); }
        for (std::size_t i = 0; i < c.filesWritten; ++i)
            EXPECT_EQ(readLinuxFile(scratch.linux(target + "/f" + std::to_string(i) + ".txt")), std::to_string(i));
    }
}

TEST_P(ExtractorTest, AWindowThatIsGoneGetsNoEventsAndCannotStop) {
    ProgressEvent event = log.event();
    event.windowExists = [] { return false; };
    log.answer = 0;
    ArchiveExtractor extractor(files, event, kind());
    EXPECT_EQ(extractor.extractToFolder(scratch.put("a.zip", zipOf(numberedFiles(3))), scratch.path("out")), ExtractionResult::succeeded);
    EXPECT_TRUE(log.percents.empty());
    EXPECT_EQ(listTree(scratch.linux("out")).size(), 3u);
}

TEST_P(ExtractorTest, FoldersComeFromDirectoryEntries) {
    EXPECT_EQ(extract({folderItem("bin/"), fileItem("bin/tool.exe", "MZ"), folderItem("bin/"), folderItem("data/deep/")}), 1);
    EXPECT_EQ(readLinuxFile(scratch.linux("out/bin/tool.exe")), "MZ");
    EXPECT_TRUE(linuxPathExists(scratch.linux("out/data/deep")));
    EXPECT_EQ(log.percents, (Events{0, 25, 50, 75, 100}));
}

TEST_P(ExtractorTest, AFileWhoseFolderWasNeverListedFailsTheRun) {
    EXPECT_EQ(extract({fileItem("sub/a.txt", "a")}), 0);
    EXPECT_EQ(log.percents, (Events{100}));
    EXPECT_FALSE(linuxPathExists(scratch.linux("out/sub")));
}

TEST_P(ExtractorTest, AnEntryTheReaderCannotDescribeEndsTheListEarly) {
    // A ZIP's list ends at the entry (result 1), counted without it. The
    // solid stream meets a local header only when its entry's turn comes,
    // and its central records only at the end: every entry the index counts
    // must come and agree with them, so the run fails (result 0) where the
    // fault shows, with what came before it written.
    using Tree = std::vector<std::string>;
    const Tree two = {"f0.txt", "f1.txt"};
    const Events atTwo = {0, 25, 100}, atEnd = {0, 25, 50, 75, 100};
    struct Case {
        const char* what;
        void (*bend)(ZipItem&);
        Events solidEvents;
        Tree solidTree;
    } cases[] = {
        {"method 12", [](ZipItem& i) { i.method = 12; }, atTwo, two},
        {"local signature", [](ZipItem& i) { i.localSignature = 0x08074B50; }, atTwo, two},
        {"local method", [](ZipItem& i) { i.localMethod = 8; }, atTwo, two},
        {"local sizes, bit 3 clear", [](ZipItem& i) { i.localCompressedSize = 99; }, atTwo, two},
        // The data is checked against the local header's CRC, and fails.
        {"local CRC, bit 3 clear", [](ZipItem& i) { i.localCrc = 7; }, atTwo, {"f0.txt", "f1.txt", "f2.txt"}},
        // Read as the one-byte name "f" with the name's next byte as its
        // data; the next local header is then missing.
        {"local name length", [](ZipItem& i) { i.localNameLength = 1; }, {0, 25, 50, 100}, {"f", "f0.txt", "f1.txt"}},
        // Only the central record, at the end, shows it.
        {"a local header elsewhere than its record says", [](ZipItem& i) { i.offsetShift = 1; }, atEnd,
         {"f0.txt", "f1.txt", "f2.txt", "f3.txt"}},
    };
    int run = 0;
    for (const Case& c : cases) {
        log.percents.clear();
        std::vector<ZipItem> items = numberedFiles(4);
        c.bend(items[2]);
        const std::string target = "early" + std::to_string(run++);
        EXPECT_EQ(extract(items, target), solid() ? 0 : 1) << c.what;
        const Events zipEvents = {0, 50, 100};
        EXPECT_EQ(log.percents, solid() ? c.solidEvents : zipEvents) << c.what;
        EXPECT_EQ(listTree(scratch.linux(target)), solid() ? c.solidTree : two) << c.what;
    }
}

TEST_P(ExtractorTest, EntriesLeadingOutsideTheTargetAreNeverWritten) {
    const char* names[] = {"../evil.txt", "..\\evil.txt", "a/../../evil.txt", "/evil.txt", "\\evil.txt", "C:evil.txt",
                           "C:/evil.txt", ".. /evil.txt", "... /evil.txt", "ok.txt:stream"};
    int run = 0;
    for (const char* name : names) {
        for (bool asFolder : {false, true}) {
            log.percents.clear();
            // The target is tN/in, so a "../evil.txt" would land at tN/evil.txt.
            const std::string parent = "t" + std::to_string(run++), target = parent + "/in";
            scratch.put(parent + "/evil.txt", "original");
            ZipItem hostile = asFolder ? folderItem(std::string(name) + "/") : fileItem(name, "evil");
            EXPECT_EQ(extract({fileItem("ok.txt", "ok"), hostile}, target), 0) << name;
            EXPECT_EQ(log.percents, (Events{0, 100})) << name;
            EXPECT_EQ(listTree(scratch.linux(parent)), (std::vector<std::string>{"evil.txt", "in", "in/ok.txt"})) << name;
            EXPECT_EQ(readLinuxFile(scratch.linux(parent + "/evil.txt")), "original") << name;
        }
    }
    EXPECT_EQ(listTree(scratch.linux()).size(), 1u + 4u * run);  // a.zip, and each tN, tN/evil.txt, tN/in, tN/in/ok.txt
    EXPECT_FALSE(linuxPathExists("/evil.txt"));  // where "/evil.txt" would land
}

// On Windows these would reach a device (nul.txt, COM1) or be written under
// another name (a trailing dot is dropped); the run stops before them.
TEST_P(ExtractorTest, NamesWindowsCannotHoldAreNeverWritten) {
    const char* names[] = {"nul.txt", "NUL", "sub/Aux.log", "com1", "LPT9.txt", "a?b.txt", "a|b", "readme.",
                           "dir /x.txt", "./x.txt"};
    int run = 0;
    for (const char* name : names) {
        log.percents.clear();
        const std::string target = "d" + std::to_string(run++);
        EXPECT_EQ(extract({fileItem("ok.txt", "ok"), fileItem(name, "device")}, target), 0) << name;
        EXPECT_EQ(log.percents, (Events{0, 100})) << name;
        EXPECT_EQ(listTree(scratch.linux(target)), (std::vector<std::string>{"ok.txt"})) << name;
    }
}

TEST_P(ExtractorTest, ACorruptedEntryFailsTheRun) {
    ZipItem bad = fileItem("bad.txt", "payload", 8);
    bad.crc = 0x12345678;
    EXPECT_EQ(extract({fileItem("good.txt", "good"), bad, fileItem("after.txt", "after")}), 0);
    EXPECT_EQ(log.percents, (Events{0, 100}));
    EXPECT_FALSE(linuxPathExists(scratch.linux("out/after.txt")));
}

TEST_P(ExtractorTest, ReplacedAndProtectedFilesEndWithNormalAttributes) {
    scratch.put("out/readonly.txt", "old");
    ::chmod(scratch.linux("out/readonly.txt").c_str(), 0444);
    ZipItem marked = fileItem("marked.txt", "new");
    marked.external = 0x03;  // read-only and hidden
    EXPECT_EQ(extract({fileItem("readonly.txt", "replaced"), marked}), 1);
    EXPECT_EQ(readLinuxFile(scratch.linux("out/readonly.txt")), "replaced");
    for (const char* name : {"out/readonly.txt", "out/marked.txt"}) {
        struct stat st;
        ASSERT_EQ(::stat(scratch.linux(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
        EXPECT_EQ(st.st_mtime, 1592215200) << name;  // the archive's 2020-06-15 10:00:00
    }
}

TEST_P(ExtractorTest, PathsOfTwoHundredSixtyBytesFailTheRun) {
    const std::string name(300, 'n');
    EXPECT_EQ(extract({fileItem("ok.txt", "ok"), fileItem(name, "long")}, "l1"), 0);
    EXPECT_EQ(log.percents, (Events{0, 100}));
    EXPECT_EQ(listTree(scratch.linux("l1")), (std::vector<std::string>{"ok.txt"}));

    log.percents.clear();
    const std::string target = "l2/" + std::string(250 - scratch.linux().size(), 'd');
    EXPECT_EQ(extract({folderItem("dir/"), fileItem("x.txt", "x")}, target), 0);
    EXPECT_EQ(log.percents, (Events{0, 100}));
    EXPECT_EQ(listTree(scratch.linux(target)), (std::vector<std::string>{"dir"}));
}

// The host file layer, failing every write to one path; it reads the
// archive on a thread of its own unless told to read in line, as the fakes
// and the x86 installer do.
struct FailingWrites : HostFileSystem {
    std::string failWritesTo;
    bool readAhead = true;
    // writeAll is given only a handle, so this map leads back to the path. Closed files are not
    // taken out: when a handle value is used again, createFile overwrites its entry.
    std::map<intptr_t, std::string> open;
    std::unique_ptr<AsideThread> threadForReading() override {
        return readAhead ? HostFileSystem::threadForReading() : nullptr;
    }
    FileHandle createFile(const Text& path, uint32_t attributes) override {
        const FileHandle file = HostFileSystem::createFile(path, attributes);
        if (file.valid()) open[file.value] = path.str();
        return file;
    }
    bool writeAll(FileHandle file, const void* data, int32_t n) override {
        if (open[file.value] == failWritesTo) return false;
        return HostFileSystem::writeAll(file, data, n);
    }
};

// All a run leaves that a user could see: its result, its events, the
// files and folders, and each file's size and a digest of its bytes (which
// keep a failure short).
struct Outcome {
    int32_t result;
    Events events;
    std::vector<std::string> tree;
    std::vector<std::string> contents;
};

Outcome extractAndLook(Scratch& scratch, FileSystem& fs, const std::vector<ZipItem>& items, const std::string& target,
                       std::optional<int32_t> answer, int cancelAtAsk, ArchiveKind kind) {
    EventLog events;
    events.answer = answer;
    ProgressEvent event = events.event();
    int asks = 0;
    event.cancelled = [&] { return cancelAtAsk && ++asks >= cancelAtAsk; };
    ArchiveExtractor extractor(fs, event, kind);
    Outcome o{resultCode(extractor.extractToFolder(scratch.put(target + ".zip", archiveOf(kind, items)), scratch.path(target))),
              events.percents, listTree(scratch.linux(target)), {}};
    for (const std::string& path : o.tree)
        if (path.find('.') != std::string::npos) {
            const std::string bytes = readLinuxFile(scratch.linux(target + "/" + path));
            o.contents.push_back(path + " " + std::to_string(bytes.size()) + " " +
                                 std::to_string(std::hash<std::string>{}(bytes)));
        }
    return o;
}

// Files closed late, as the Windows layer closes them on threads of its
// own: a file stays open until finishClosing, and while it is open Windows
// lets nobody create it again (it was opened without sharing). Writes to
// one path can be made to fail.
class LateClosingFileSystem : public FailingWrites {
public:
    FileHandle createFile(const Text& path, uint32_t attributes) override {
        // The extractor sees a file that is still open as an invalid handle, and has to finish the
        // closing before it can create that path again. The path comes from open, which was filled
        // when the file was created.
        for (FileHandle file : late_)
            if (open[file.value] == path.str()) return {};
        return FailingWrites::createFile(path, attributes);
    }
    void closeFileLater(FileHandle file) override { late_.push_back(file); }
    void finishClosing() override {
        for (FileHandle file : late_) closeFile(file);
        late_.clear();
    }
    bool allClosed() const { return late_.empty(); }

private:
    std::vector<FileHandle> late_;
};

// Whatever way a run ends, it ends with the same result, events and files
// as when each file is closed at once, and with every file closed.
TEST_P(ExtractorTest, FilesClosedLateChangeNothingAndAreAllClosedAtTheEnd) {
    struct Case {
        const char* what;
        std::optional<int32_t> answer;
        int cancelAtAsk;          // 0 never
        const char* failWritesTo;  // "" none
    } cases[] = {
        {"to the end", std::nullopt, 0, ""},
        {"a write fails at the second entry", std::nullopt, 0, "f1.txt"},
        {"a write fails at the last entry", std::nullopt, 0, "f3.txt"},
        {"the handler stops after the first", 0, 0, ""},
        {"cancelled before the third", std::nullopt, 3, ""},
    };
    const std::vector<ZipItem> items = {fileItem("f0.txt", "0"), folderItem("d/"), fileItem("d/f1.txt", "1", 8),
                                        fileItem("f2.txt", std::string(70000, 'x'), 8), fileItem("f3.txt", "3")};
    int run = 0;
    for (const Case& c : cases) {
        LateClosingFileSystem late;
        late.failWritesTo = scratch.path("late" + std::to_string(run) + "/" + c.failWritesTo).str();
        FailingWrites now;
        now.failWritesTo = scratch.path("now" + std::to_string(run) + "/" + c.failWritesTo).str();
        const Outcome expected = extractAndLook(scratch, now, items, "now" + std::to_string(run), c.answer, c.cancelAtAsk, kind());
        const Outcome got = extractAndLook(scratch, late, items, "late" + std::to_string(run), c.answer, c.cancelAtAsk, kind());
        ++run;
        EXPECT_EQ(got.result, expected.result) << c.what;
        EXPECT_EQ(got.events, expected.events) << c.what;
        EXPECT_EQ(got.tree, expected.tree) << c.what;
        EXPECT_EQ(got.contents, expected.contents) << c.what;
        EXPECT_TRUE(late.allClosed()) << c.what;
    }
}

// The second copy of a name finds the first still open: it is written once
// every earlier file is closed, and the run goes on.
TEST_P(ExtractorTest, ANameListedTwiceIsWrittenTwiceWhenFilesCloseLate) {
    LateClosingFileSystem late;
    ArchiveExtractor extractor(late, log.event(), kind());
    const Text zip = scratch.put("twice.zip", zipOf({fileItem("twice.txt", "first"), fileItem("other.txt", "o"),
                                                        fileItem("twice.txt", "second")}));
    EXPECT_EQ(resultCode(extractor.extractToFolder(zip, scratch.path("twice"))), 1);
    EXPECT_EQ(log.percents, (Events{0, 33, 66, 100}));
    EXPECT_EQ(readLinuxFile(scratch.linux("twice/twice.txt")), "second");
    EXPECT_TRUE(late.allClosed());
}

// Entries read ahead on their own thread end every run exactly as entries
// read one at a time: same result, events, files and bytes, and nothing
// made past the entry where the run ended. The archive holds more pieces
// than the read-ahead keeps at once (a file of many pieces, a hundred small
// files), so the reading waits for the writing throughout.
TEST_P(ExtractorTest, ReadingAheadEndsEachRunAsReadingInLine) {
    std::string large;
    for (uint32_t x = 1; large.size() < (5u << 18); x = x * 1103515245u + 12345u) large += static_cast<char>(x >> 24);
    std::vector<ZipItem> items = {fileItem("first.txt", "1"), folderItem("d/"), fileItem("d/large.bin", large, 8)};
    for (int i = 0; i < 100; ++i)
        items.push_back(fileItem("d/f" + std::to_string(i) + ".txt", std::string(i * 37, char('a' + i % 26)), i % 2 ? 8 : 0));
    items.push_back(fileItem("last.txt", "last"));
    struct Case {
        const char* what;
        std::optional<int32_t> answer;
        int cancelAtAsk;          // 0 never
        const char* failWritesTo;  // "" none
        int damaged;              // the item whose CRC-32 is wrong, -1 none
        int refused;              // the item named outside the target, -1 none
    } cases[] = {
        {"to the end", std::nullopt, 0, "", -1, -1},
        {"a write fails in the large file", std::nullopt, 0, "d/large.bin", -1, -1},
        {"a write fails among the small files", std::nullopt, 0, "d/f50.txt", -1, -1},
        {"the handler stops after the first", 0, 0, "", -1, -1},
        {"cancelled among the small files", std::nullopt, 60, "", -1, -1},
        {"a damaged large file", std::nullopt, 0, "", 2, -1},
        {"a damaged small file", std::nullopt, 0, "", 70, -1},
        {"a name that leaves the target", std::nullopt, 0, "", -1, 40},
    };
    int run = 0;
    for (const Case& c : cases) {
        std::vector<ZipItem> archive = items;
        if (c.damaged >= 0) archive[static_cast<std::size_t>(c.damaged)].crc = 0x12345678;
        if (c.refused >= 0) archive[static_cast<std::size_t>(c.refused)].name = "../out.txt";
        FailingWrites inLine, ahead;
        inLine.readAhead = false;
        const std::string name = std::to_string(run++);
        inLine.failWritesTo = scratch.path("line" + name + "/" + c.failWritesTo).str();
        ahead.failWritesTo = scratch.path("ahead" + name + "/" + c.failWritesTo).str();
        const Outcome expected = extractAndLook(scratch, inLine, archive, "line" + name, c.answer, c.cancelAtAsk, kind());
        const Outcome got = extractAndLook(scratch, ahead, archive, "ahead" + name, c.answer, c.cancelAtAsk, kind());
        EXPECT_EQ(got.result, expected.result) << c.what;
        EXPECT_EQ(got.events, expected.events) << c.what;
        EXPECT_EQ(got.tree, expected.tree) << c.what;
        EXPECT_EQ(got.contents, expected.contents) << c.what;
    }
}

// A cancel that comes while a large file is written gives that file up
// within a piece of its data, whether the data is read ahead or in line:
// the file is deleted through the layer's discard, the files before it
// stay whole, no report follows, and the run ends as a cancel.
TEST_P(ExtractorTest, ACancelInsideALargeFileGivesItUpAndDeletesIt) {
    std::string large;
    for (uint32_t x = 7; large.size() < (3u << 20); x = x * 1103515245u + 12345u) large += static_cast<char>(x >> 24);
    const std::vector<ZipItem> items = {fileItem("first.txt", "1"), fileItem("large.bin", large, 8),
                                        fileItem("last.txt", "last")};
    struct Counting : FailingWrites {
        std::map<std::string, int> writes;
        std::vector<std::string> discarded;
        bool writeAll(FileHandle file, const void* data, int32_t n) override {
            ++writes[open[file.value]];
            return FailingWrites::writeAll(file, data, n);
        }
        void discardFile(FileHandle file, const Text& path) override {
            discarded.push_back(path.str());
            FailingWrites::discardFile(file, path);
        }
    };
    for (const bool readAhead : {false, true}) {
        Counting files;
        files.readAhead = readAhead;
        const std::string target = readAhead ? "inside-ahead" : "inside-line";
        const std::string largePath = scratch.path(target + "/large.bin").str();
        EventLog events;
        ProgressEvent event = events.event();
        event.cancelled = [&] { return files.writes[largePath] >= 3; };
        ExtractionFailure failure;
        ArchiveExtractor extractor(files, event, kind());
        const ExtractionResult r =
            extractor.extractToFolder(scratch.put(target + ".zip", zipOf(items)), scratch.path(target), &failure);
        EXPECT_EQ(resultCode(r), 0) << readAhead;
        EXPECT_EQ(failure.why, "the extraction was cancelled") << readAhead;
        EXPECT_EQ(events.percents, (Events{0})) << readAhead;
        EXPECT_EQ(files.writes[largePath], 3) << "no piece written after the cancel\n" << readAhead;
        EXPECT_EQ(files.discarded, (std::vector<std::string>{largePath})) << readAhead;
        EXPECT_EQ(listTree(scratch.linux(target)), (std::vector<std::string>{"first.txt"})) << readAhead;
        EXPECT_EQ(readLinuxFile(scratch.linux(target + "/first.txt")), "1") << readAhead;
    }
}

// Runs `onesetup extract` from the scratch folder and gives what it printed
// (stdout, then stderr) and whether it exited with 0.
struct ToolRun {
    std::string out, err;
    bool ok;
};
ToolRun runExtract(const Scratch& scratch, const std::string& archive, const std::string& target) {
    // The cd makes relative arguments and tool-err.txt refer to the scratch folder, and the tool's
    // own path has to work from there too. Single quotes let the shell pass the bytes on
    // unchanged, empty arguments included; an argument that holds a single quote would break the
    // command.
    const std::string command = "cd '" + scratch.linux() + "' && " + ONESETUP_TOOL + " extract '" + archive + "' '" +
                                target + "' 2> tool-err.txt";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", "popen failed", false};
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    // pclose waits for the command to end, so the error file is complete when it is read
    // afterwards. 0 means that the shell, and with it the tool, exited with 0.
    const bool ok = ::pclose(pipe) == 0;
    return {out, readLinuxFile(scratch.linux("tool-err.txt")), ok};
}

TEST_P(ExtractorTest, TheToolPrintsEachEventAndTheResult) {
    scratch.put("a.zip", zipOf(numberedFiles(2)));
    ToolRun run = runExtract(scratch, scratch.linux("a.zip"), scratch.linux("tool-out"));
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.out, "progress 0\nprogress 50\nprogress 100\nresult 1\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readLinuxFile(scratch.linux("tool-out/f1.txt")), "1");
}

// Arguments reach the engine as given; a Linux folder name is bytes (here
// UTF-8 "中", whose last byte pair GBK would read as a character ending in
// "\\"); every result but 1 comes with one line saying why.
TEST_P(ExtractorTest, TheToolTakesItsArgumentsAsGivenAndSaysWhyARunFails) {
    scratch.put("a.zip", zipOf(numberedFiles(2)));
    scratch.put("dev.zip", zipOf({fileItem("ok.txt", "ok"), fileItem("nul.txt", "x")}));
    scratch.put("notes.txt", "not an archive");
    scratch.put("setup.exe", "MZ" + std::string(64, '\0'));
    scratch.put("kept/keep.txt", "");
    const std::string notAnArchive = " is not an archive extract reads: neither a ZIP (it does not begin with a named "
                                     "ZIP entry) nor a solid archive";
    struct Case { std::string archive, target, out, err, created; } cases[] = {
        {"a.zip", "", "result -1\n", "onesetup extract: the archive or the target folder is empty\n", ""},
        {"", "out", "result -1\n", "onesetup extract: the archive or the target folder is empty\n", ""},
        {"a.zip", "rel/out", "progress 0\nprogress 50\nprogress 100\nresult 1\n", "", "rel/out/f1.txt"},
        {"a.zip", "\xE4\xB8\xAD/out", "progress 0\nprogress 50\nprogress 100\nresult 1\n", "", "\xE4\xB8\xAD/out/f1.txt"},
        {"missing.zip", "out", "progress 0\nresult -1\n", "onesetup extract: no file at the archive path\n", ""},
        {"dev.zip", "dev", "progress 0\nprogress 100\nresult 0\n",
         "onesetup extract: entry nul.txt is a Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)\n", ""},
        // Not an archive: said so, and the folders the run made are gone
        // again (an existing one stays).
        {"notes.txt", "made/out", "progress 0\nresult 0\n", "onesetup extract: notes.txt" + notAnArchive + "\n", ""},
        {"setup.exe", "kept/out", "progress 0\nresult 0\n",
         "onesetup extract: setup.exe" + notAnArchive +
             "; it is a Windows program (onesetup unpack takes an installer apart)\n", ""},
    };
    for (const Case& c : cases) {
        ToolRun run = runExtract(scratch, c.archive, c.target);
        EXPECT_EQ(run.ok, c.err.empty()) << c.target;
        EXPECT_EQ(run.out, c.out) << c.archive << " " << c.target;
        EXPECT_EQ(run.err, c.err) << c.archive << " " << c.target;
        if (!c.created.empty()) { EXPECT_EQ(readLinuxFile(scratch.linux(c.created)), "1") << c.target; }
    }
    EXPECT_EQ(listTree(scratch.linux("dev")), (std::vector<std::string>{"ok.txt"}));
    EXPECT_FALSE(std::filesystem::exists(scratch.linux("made"))) << "extract left the folder it made";
    EXPECT_EQ(listTree(scratch.linux("kept")), (std::vector<std::string>{"keep.txt"}));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ExtractorTest, ::testing::Values(ArchiveKind::zip, ArchiveKind::solid),
                         [](const ::testing::TestParamInfo<ArchiveKind>& i) {
                             return std::string(i.param == ArchiveKind::zip ? "Zip" : "Solid");
                         });

} // namespace
} // namespace onesetup::test
