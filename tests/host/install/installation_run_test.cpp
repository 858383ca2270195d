/*
 * Runs the installation against the fakes and judges it by the journal, the status log and the
 * installer state it leaves. A run logs its first line, ends the listed processes, pauses, writes
 * the archive into the chosen folder, has it extracted there and deletes it; a failure adds advice
 * and opens the help page. All the fakes of one machine write to one journal, so comparing it
 * checks the order of steps across files, processes, window and pauses. Cases build a fresh
 * machine, because journal, files and state carry over from one call to the next.
 */
#include "install_fakes.h"
#include "test_support.h"

#include "install/installation_run.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace onesetup;
using namespace onesetup::test;

namespace {

// A two-byte GBK character whose second byte is a backslash.
const std::string kTrail5C = "\xB0\x5C";
const std::string kHelp = "https://help.example/install";

// A machine with D:\Apps and an installer for "abc".
struct RunMachine : FakeInstaller {
    // The archive is only a zip signature and filler, 64 bytes in all: the view answers the
    // extraction with a set result, so nothing here parses it. Process id 7 is the installer
    // itself, which the termination pass must spare. Writes succeed only below the folders listed,
    // which is how D:\Missing makes a write fail.
    RunMachine() {
        state.config.archive = bytes(std::string("PK\x03\x04", 4) + std::string(60, 'z'));
        state.config.softwareName = "abc";
        state.config.errorHelpPage = Text(kHelp);
        state.ownProcessId = 7;
        files.folders = {"D:", "D:\\Apps"};
    }
    // Holds for runs into D:\Apps only. The software name and the Chinese suffix are joined with
    // nothing between them, and the suffix is in GBK like the paths in the journal.
    std::string zipPath() { return "D:\\Apps\\abc" + gbk("安装包文件.zip"); }
};

// Builds the expected log in the form appendStatusLine leaves: GBK text, then two line ends after
// every line, the last one included.
std::string lines(std::initializer_list<std::string> utf8Lines) {
    std::string log;
    for (const std::string& l : utf8Lines) log += gbk(l) + "\r\n\r\n";
    return log;
}

// Keeps the status lines in order, so a test can pick one by its index whatever pauses, kills or
// writes lie between them.
Journal onlyLines(const Journal& journal) {
    Journal out;
    for (const std::string& entry : journal)
        if (entry.rfind("line ", 0) == 0) out.push_back(entry);
    return out;
}

TEST(StatusLog, LinesAreAppendedOneBlankLineApartWithAPauseEach) {
    RunMachine r;
    r.view.statusLog = "earlier\r\n\r\n";
    appendStatusLine(r.context(), "one");
    appendStatusLine(r.context(), gbkText("二"));
    EXPECT_EQ(r.statusLog().str(), "earlier\r\n\r\none\r\n\r\n" + gbk("二") + "\r\n\r\n");
    EXPECT_EQ(r.journal, (Journal{"line one", "pause 10", "line " + gbk("二"), "pause 10"}));
}

// Names are compared byte for byte with neither trimming nor case folding, so " app.exe" ends
// nothing and "App.exe" ends 5 but not 4 or 6. The installer is recognised by its id: "setup.exe"
// ends 8 and spares 7.
TEST(EndListedProcesses, ExactNamesOneKillPerMatchingEntryNeverTheInstaller) {
    std::vector<ProcessEntry> snapshot = {
        {4, "app.exe"}, {5, "App.exe"}, {6, "app.exe"}, {7, "setup.exe"}, {8, "setup.exe"}, {9, "tool.exe"},
    };
    // The outer order is the list's and the inner one the snapshot's: "tool.exe,app.exe" gives 9,
    // then 4 and 6. A name listed twice is matched twice against the same snapshot, so 9 gets a
    // second kill although the first succeeded.
    struct Case { const char* what; std::string list; std::vector<std::string> kills; } cases[] = {
        {"exact case", "App.exe", {"kill 5"}},
        {"every matching entry", "app.exe", {"kill 4", "kill 6"}},
        {"leading blank", " app.exe", {}},
        {"trailing blank", "app.exe ", {}},
        {"empty entry between commas", "tool.exe,,App.exe", {"kill 9", "kill 5"}},
        {"empty list", "", {}},
        {"own image listed", "setup.exe", {"kill 8"}},
        {"list order, then snapshot order", "tool.exe,app.exe", {"kill 9", "kill 4", "kill 6"}},
        {"a name listed twice", "tool.exe,tool.exe", {"kill 9", "kill 9"}},
    };
    for (const Case& c : cases) {
        RunMachine r;
        r.system.processes = snapshot;
        endListedProcesses(r.context(), Text(c.list));
        // Exactly one snapshot is expected per call, even for an empty list or a list of several
        // names.
        Journal expected = {"snapshot"};
        expected.insert(expected.end(), c.kills.begin(), c.kills.end());
        EXPECT_EQ(r.journal, expected) << c.what;
    }
}

TEST(InstallationRun, SuccessWritesExtractsAndDeletesInOrder) {
    RunMachine r;
    // One listed process refuses to end: nothing is logged, the run goes on.
    r.system.processes = {{3, "abc.exe"}, {7, "abc.exe"}, {9, "abc.exe"}};
    // The attempt on 3 is still journalled as "kill 3"; only its result is a failure. Entry 7 has
    // the listed name too but is the installer's own id, so no kill for it may appear.
    r.system.unkillable = {3};
    r.state.config.processesToEnd = "abc.exe";
    runInstallation(r.context(), "D:\\Apps");

    EXPECT_EQ(r.state.installOk, 1);
    EXPECT_EQ(r.state.installFolder.str(), "D:\\Apps\\");
    EXPECT_EQ(r.statusLog().str(), lines({"正在准备安装。。。", "正在提取文件。。。", "正在解压文件。。。", "正在解压完毕！"}));
    // The whole journal is compared, so an extra step fails the test as well as a missing one. The
    // extracting line comes after the write, since it is logged only once the write has succeeded,
    // and the deletion comes after the last line and its pause.
    EXPECT_EQ(r.journal, (Journal{
        "line " + gbk("正在准备安装。。。"), "pause 10",
        "snapshot", "kill 3", "kill 9",
        "pause 3000",
        "write " + r.zipPath(),
        "line " + gbk("正在提取文件。。。"), "pause 10",
        "line " + gbk("正在解压文件。。。"), "pause 10",
        "extract " + r.zipPath() + " into D:\\Apps\\",
        "line " + gbk("正在解压完毕！"), "pause 10",
        "delete " + r.zipPath(),
    }));
    EXPECT_EQ(r.files.files.count(r.zipPath()), 0u) << "the archive file is gone";
}

TEST(InstallationRun, TheArchiveIsWrittenFromThePayloadWithoutACopy) {
    RunMachine r;
    runInstallation(r.context(), "D:\\Apps\\");
    const ByteString& written = r.files.written[r.zipPath()];
    EXPECT_TRUE(equalBytes(written, r.state.config.archive));
    // Compares addresses, not contents: the bytes written must lie in the payload's own buffer. An
    // equal copy would pass the check above and fail this one, and would cost the archive's size
    // in memory again.
    EXPECT_EQ(written.data(), r.state.config.archive.data());
}

// A failed write ends the run before the extraction, so there is no extracting line and no
// deletion. A failed extraction puts its result, 0 or -1 here, at the end of the failure line, and
// the archive is still deleted.
TEST(InstallationRun, FailuresLogTheirLinesAndTheAdviceAndOpenTheHelpPage) {
    const std::vector<std::string> advice = {
        "可能没有相应系统权限！", "请尝试 [以管理员身份运行] 安装：" + kHelp, "点击 [取消] 退出本次安装。"};
    struct Case {
        const char* what;
        std::string folder;
        int32_t extraction;
        std::vector<std::string> failureLines;
        bool deleted;
    } cases[] = {
        {"folder missing", "D:\\Missing", 1, {"正在提取文件失败！"}, false},
        {"extraction failed", "D:\\Apps", 0, {"正在提取文件。。。", "正在解压文件。。。", "正在解压文件失败！错误代码：0"}, true},
        {"nothing at the zip path", "D:\\Apps", -1,
         {"正在提取文件。。。", "正在解压文件。。。", "正在解压文件失败！错误代码：-1"}, true},
    };
    for (const Case& c : cases) {
        RunMachine r;
        r.view.extractionResult = c.extraction;
        runInstallation(r.context(), Text(c.folder));

        EXPECT_EQ(r.state.installOk, 0) << c.what;
        std::string expected = lines({"正在准备安装。。。"});
        for (const std::string& l : c.failureLines) expected += gbk(l) + "\r\n\r\n";
        for (const std::string& l : advice) expected += gbk(l) + "\r\n\r\n";
        EXPECT_EQ(r.statusLog().str(), expected) << c.what;

        // The help page opens after the last advice line and its pause.
        auto link = std::find(r.journal.begin(), r.journal.end(), "open link " + kHelp);
        ASSERT_NE(link, r.journal.end()) << c.what;
        // The advice line, its pause and the link are neighbours in the journal, so the line lies
        // two entries before the link. A step slipped in between would fail this.
        EXPECT_EQ(*(link - 2), "line " + gbk(advice.back())) << c.what;
        bool deleted = std::count(r.journal.begin(), r.journal.end(), "delete " + c.folder + "\\abc" + gbk("安装包文件.zip"));
        EXPECT_EQ(deleted, c.deleted) << c.what;
        if (c.deleted) {
            EXPECT_EQ(r.journal.back(), "delete " + r.zipPath()) << "deleted last: " << c.what;
        }
    }
}

TEST(InstallationRun, EmptyHelpPageStillGoesToTheLinkWhichOpensNothing) {
    RunMachine r;
    r.state.config.errorHelpPage = Text();
    runInstallation(r.context(), "D:\\Missing");
    // Index 3 is the second advice line: before it come the preparing line, the failure line and
    // the first advice line. With no address the text simply stops after its colon.
    EXPECT_EQ(onlyLines(r.journal).at(3), "line " + gbk("请尝试 [以管理员身份运行] 安装："));
    EXPECT_EQ(r.journal.back(), "open link ");
}

TEST(InstallationRun, FolderGetsOneTrailingBackslash) {
    // The rule looks at one byte, not at characters. The GBK case ends in byte 5C, so no backslash
    // is added and the name follows directly. An empty folder gets one too and becomes "\".
    struct Case { std::string folder, installFolder, zip; } cases[] = {
        {"D:\\Apps", "D:\\Apps\\", "D:\\Apps\\abc"},
        {"D:\\Apps\\", "D:\\Apps\\", "D:\\Apps\\abc"},
        {"", "\\", "\\abc"},
        // The last byte decides, even when it is the second byte of a character.
        {"D:\\" + kTrail5C, "D:\\" + kTrail5C, "D:\\" + kTrail5C + "abc"},
    };
    for (const Case& c : cases) {
        RunMachine r;
        // Calling this step directly leaves out the first status line, the termination pass and
        // the pauses, so the write is the first journal entry. Two of the folders are not on the
        // machine; the path tried and the folder stored are checked, not success.
        installArchive(r.context(), Text(c.folder));
        EXPECT_EQ(r.state.installFolder.str(), c.installFolder) << hex(c.folder);
        EXPECT_EQ(r.journal.at(0), "write " + c.zip + gbk("安装包文件.zip")) << hex(c.folder);
    }
}

// The pause before the write is where a press of cancel ends the program:
// nothing has been written by then.
TEST(InstallationRun, NothingIsWrittenBeforeThePauseAfterTheTerminationPass) {
    RunMachine r;
    // Starts as true so that the test also fails when the 3000 ms pause never comes and the
    // callback sets nothing.
    bool writtenDuringPause = true;
    r.system.duringPause = [&](int32_t ms) {
        if (ms == 3000) writtenDuringPause = !r.files.written.empty();
    };
    runInstallation(r.context(), "D:\\Apps");
    EXPECT_FALSE(writtenDuringPause);
}

// The archive file is held from its creation to its deletion: written by
// the held write, deleted through the same hold (or let go, as far as it
// got, when the write failed), and never read back: the extraction is
// handed the very bytes of the payload. A program that ends during the
// write deletes it too.
TEST(InstallationRun, TheArchiveIsHeldFromItsWriteToItsDeletionAndNeverReadBack) {
    // Journals the three held-file steps under names of their own, so they can be told from a
    // deletion by path. The journal pointer must be set before the run, as the overrides use it
    // unchecked.
    struct HeldFiles : FakeFiles {
        using FakeFiles::FakeFiles;
        Journal* journal = nullptr;
        HeldFile writeHeldFile(const Text& path, const ByteString& bytes, const std::function<bool()>&) override {
            journal->push_back("write held " + path.str());
            HeldFile held;
            held.path = path;
            // The handle is set whether or not the write succeeds, so a failed write still has a
            // hold to release, and 77 in a later entry proves that it is the same hold.
            held.handle = {77};
            held.written = writeFile(path, {bytes});
            return held;
        }
        void deleteHeldFile(const HeldFile& file) override {
            journal->push_back("delete held " + file.path.str() + " " + std::to_string(file.handle.value));
        }
        void releaseHeldFile(const HeldFile& file) override {
            journal->push_back("release held " + std::to_string(file.handle.value));
        }
    };
    struct Case {
        const char* what;
        const char* folder;
        int32_t extraction;
        bool endDuringWrite;
        std::vector<std::string> archiveSteps;  // held-file steps, in order
        bool extracted;
    } cases[] = {
        {"success", "D:\\Apps", 1, false, {"write held", "delete held"}, true},
        {"extraction failed", "D:\\Apps", 0, false, {"write held", "delete held"}, true},
        {"write failed", "D:\\Missing", 1, false, {"write held", "release held"}, false},
        {"program ended during the write", "D:\\Apps", 1, true, {"write held", "delete held"}, true},
    };
    for (const Case& c : cases) {
        RunMachine r;
        HeldFiles files(r.journal);
        files.journal = &r.journal;
        // The run works on this object instead of the machine's own files, so it needs the folders
        // too; without them every write would fail.
        files.folders = r.files.folders;
        bool ended = false;
        // The view calls this after every piece of work it runs while answering. The flag lets
        // only the first, the write, end the program.
        if (c.endDuringWrite) r.view.afterAnsweringWork = [&] {
            if (!ended) endProgram(r.platform, 0);
            ended = true;
        };
        InstallationContext context{r.state, r.view, r.platform, files, r.system, RunMode{}, &r.lifecycle};
        runInstallation(context, Text(c.folder));
        // The fake's end of the program returns; what the run does after it
        // would never happen.
        std::vector<std::string> steps;
        for (const std::string& e : r.journal) {
            // In the case that ends the program, the deletion must therefore come before the exit
            // to be counted at all.
            if (e == "exit 0") break;
            if (e.rfind("write held ", 0) == 0) steps.push_back("write held");
            if (e.rfind("delete held ", 0) == 0) {
                steps.push_back("delete held");
                EXPECT_EQ(e, "delete held " + r.zipPath() + " 77") << c.what;
            }
            if (e == "release held 77") steps.push_back("release held");
            EXPECT_NE(e, "delete " + r.zipPath()) << "never by name: " << c.what;
        }
        EXPECT_EQ(steps, c.archiveSteps) << c.what;
        EXPECT_EQ(ended, c.endDuringWrite) << c.what;
        EXPECT_TRUE(files.bytesRead.empty()) << "nothing read back: " << c.what;
        // This holds for the ended case too, because the fake's exit returns and the run goes on
        // to extract. Equal addresses show that the extraction got the payload's own buffer.
        if (c.extracted) {
            EXPECT_EQ(r.view.extractedFrom.data(), r.state.config.archive.data()) << c.what;
            EXPECT_EQ(r.view.extractedFrom.size(), r.state.config.archive.size()) << c.what;
        }
    }
}

} // namespace

// Closing the window in any pause after the write ends the program there;
// the archive file goes with it, and a run that ends normally leaves no
// step behind for a later end.
TEST(InstallationRun, EndingTheProgramInAPauseAfterTheWriteDeletesTheArchive) {
    for (int pauseNumber : {1, 2, 3}) {
        RunMachine r;
        int pauses = 0;
        r.system.duringPause = [&](int32_t ms) {
            // Pause 1 is thus the second 10 ms pause, after the extracting line; 2 follows the
            // unpacking line and 3 the completion line, all while the archive file still exists.
            if (ms == 10 && ++pauses == pauseNumber + 1) endProgram(r.platform, 0);  // the first 10 ms is before the write
        };
        runInstallation(r.context(), "D:\\Apps");
        Journal afterExit(std::find(r.journal.begin(), r.journal.end(), "exit 0"), r.journal.end());
        // Makes sure the exit happened, since the position taken from the journal below means
        // nothing without it.
        ASSERT_FALSE(afterExit.empty()) << pauseNumber;
        // Two deletions are expected: one by the program's end, and one by the run itself, which
        // carries on because the fake's exit returns.
        EXPECT_EQ(std::count(r.journal.begin(), r.journal.end(), "delete " + r.zipPath()), 2) << pauseNumber;
        EXPECT_EQ(r.journal.at(std::find(r.journal.begin(), r.journal.end(), "exit 0") - r.journal.begin() - 1),
                  "delete " + r.zipPath())
            << "deleted before the process ends, at pause " << pauseNumber;
    }
    RunMachine quiet;
    runInstallation(quiet.context(), "D:\\Apps");
    // The run has already deleted the archive, so ending the program now must not delete it again;
    // the count stays at one.
    endProgram(quiet.platform, 0);
    EXPECT_EQ(std::count(quiet.journal.begin(), quiet.journal.end(), "delete " + quiet.zipPath()), 1);
}

// Without a window nobody reads the log: the run leaves out the pauses for a
// reader, yet still waits after ending a process, since Windows lets go of
// an ended program's files only once it has gone.
TEST(InstallationRun, WithoutAReaderOnlyTheWaitForAnEndedProcessStays) {
    // The long pause without a reader depends on a kill that succeeded, not on one that was tried:
    // with 4 refusing to end, no pause is left at all.
    struct Case { const char* what; std::set<uint32_t> unkillable; bool reader; Journal pauses; } cases[] = {
        {"reader", {}, true, {"pause 10", "pause 3000", "pause 10", "pause 10", "pause 10"}},
        {"no reader, a process ended", {}, false, {"pause 3000"}},
        {"no reader, nothing ended", {4}, false, {}},
    };
    for (const Case& c : cases) {
        RunMachine r;
        r.state.config.processesToEnd = "app.exe";
        r.system.processes = {{4, "app.exe"}};
        r.system.unkillable = c.unkillable;
        InstallationContext context = r.context();
        context.mode.pausesForReader = c.reader;
        runInstallation(context, "D:\\Apps");
        Journal pauses;
        for (const std::string& e : r.journal)
            if (e.rfind("pause ", 0) == 0) pauses.push_back(e);
        EXPECT_EQ(pauses, c.pauses) << c.what;
        // Leaving out the pauses must not leave out the lines: the log is the same in all three
        // cases.
        EXPECT_EQ(onlyLines(r.journal), (Journal{"line " + gbk("正在准备安装。。。"), "line " + gbk("正在提取文件。。。"),
                                                 "line " + gbk("正在解压文件。。。"), "line " + gbk("正在解压完毕！")}))
            << c.what;
        EXPECT_EQ(r.state.installOk, 1) << c.what;
    }
}
