// The installer window seen as the installation's view: the status log is
// the content box, and extraction runs the archive engine with its progress
// reaching the page flow's handler, through the worker when there is one,
// and stopped at the next entry when the program ends meanwhile.
#include "app/installation.h"
#include "archive/archive_extractor.h"
#include "install/installer_state.h"

#include "archive_test_support.h"
#include "fakes/fake_platform.h"
#include "test_support.h"
#include "ui/recording_window.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace onesetup;
using namespace onesetup::test;

namespace {

// The bytes the run wrote to `zip`, as the run hands them to the view.
ByteString archiveAt(const Text& zip) {
    HostFileSystem files;
    const FileHandle f = files.openForReading(zip);
    std::string bytes(static_cast<std::size_t>(files.fileSize(f)), '\0');
    files.readAt(f, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    files.closeFile(f);
    return ByteString::adopt(bytes);
}

TEST(InstallationView, StatusLogIsTheContentBoxAndHidingHidesTheWindow) {
    RecordingWindow window;
    HostFileSystem files;
    WindowInstallationView view(window, files, nullptr);
    window.setText(Control::编辑框显示内容, "a\r\n\r\n");
    view.appendToStatusLog(gbkText("二\r\n\r\n"));
    EXPECT_EQ(window.texts[Control::编辑框显示内容].str(), "a\r\n\r\n" + gbk("二") + "\r\n\r\n");
    view.hideWindow();
    EXPECT_FALSE(window.visible[Control::window]);
    view.openLinkPage("https://help.example/");
    ASSERT_EQ(window.openedLinks.size(), 1u);
    EXPECT_EQ(window.openedLinks[0].str(), "https://help.example/");
}

TEST(InstallationView, ExtractionWritesTheFilesAndReportsEveryPercent) {
    Scratch scratch;
    Text zip = scratch.put("app.zip", buildZip({folderItem("App/"), fileItem("App/a.txt", "alpha"),
                                                 fileItem("App/b.txt", std::string(5000, 'b'), 8)}));
    RecordingWindow window;
    HostFileSystem files;
    std::vector<int32_t> percents;
    WindowInstallationView view(window, files, [&](int32_t p) { percents.push_back(p); });

    EXPECT_EQ(view.extractToFolder(zip, archiveAt(zip), scratch.path("out")), 1);
    EXPECT_EQ(readLinuxFile(scratch.linux("out/App/a.txt")), "alpha");
    EXPECT_EQ(readLinuxFile(scratch.linux("out/App/b.txt")), std::string(5000, 'b'));
    EXPECT_EQ(percents, (std::vector<int32_t>{0, 33, 66, 100}));
}

// The file at the archive's path may have been changed or swapped since it
// was written; the extraction installs the bytes it is handed, which the
// run wrote from, and never opens that path.
TEST(InstallationView, TheExtractionReadsTheBytesItIsHandedNeverTheFileByName) {
    struct CountingOpens : HostFileSystem {
        std::vector<std::string> opened;
        FileHandle openForReading(const Text& path) override {
            opened.push_back(path.str());
            return HostFileSystem::openForReading(path);
        }
    };
    Scratch scratch;
    Text zip = scratch.put("app.zip", buildZip({fileItem("App/swapped.txt", "not ours")}));
    const ByteString verified = ByteString::adopt(buildZip({folderItem("App/"), fileItem("App/a.txt", "alpha")}));
    RecordingWindow window;
    CountingOpens files;
    WindowInstallationView view(window, files, nullptr);

    EXPECT_EQ(view.extractToFolder(zip, verified, scratch.path("out")), 1);
    EXPECT_EQ(listTree(scratch.linux("out")), (std::vector<std::string>{"App", "App/a.txt"}));
    EXPECT_EQ(readLinuxFile(scratch.linux("out/App/a.txt")), "alpha");
    EXPECT_TRUE(files.opened.empty());
}

// A worker that runs the work here and hands every posted value on at
// once; `duringPost` runs after a value has been handed on, as a window
// event handled while the work goes on would.
struct InlineWorker : InstallPlatform {
    std::vector<ProcessEntry> listProcesses() override { return {}; }
    bool killProcess(uint32_t) override { return false; }
    Text getDesktopFolder() override { return {}; }
    Text getProgramsFolder(bool) override { return {}; }
    bool createShortcut(const ShortcutRequest&) override { return false; }
    bool runProgram(const Text&) override { return false; }
    bool isElevated() override { return false; }
    bool runProgramAsDesktopUser(const Text&, const Text&) override { return false; }
    void delayWithEvents(int32_t) override {}
    void runWithEvents(const BackgroundWork& work, const PostValue& receive) override {
        ++runs;
        work([&](int32_t value) {
            receive(value);
            if (duringPost) duringPost();
        });
    }
    void awaitWork() override { ++awaits; }

    int runs = 0, awaits = 0;
    std::function<void()> duringPost;
};

// Every percentage the engine raises reaches the bar in order, except one
// equal to the one before it, which would move nothing.
TEST(InstallationView, ExtractionRunsThroughTheWorkerAndMovesTheBarByEachNewPercent) {
    Scratch scratch;
    std::vector<ZipItem> items;
    for (int i = 0; i < 150; ++i) items.push_back(fileItem("f" + std::to_string(i) + ".txt", std::to_string(i)));
    Text zip = scratch.put("app.zip", buildZip(items));
    RecordingWindow window;
    HostFileSystem files;
    InlineWorker worker;
    std::vector<int32_t> percents;
    WindowInstallationView view(window, files, [&](int32_t p) { percents.push_back(p); }, &worker);

    EXPECT_EQ(view.extractToFolder(zip, archiveAt(zip), scratch.path("out")), 1);
    EXPECT_EQ(worker.runs, 1);
    std::vector<int32_t> expected;
    for (uint32_t i = 0; i <= 150; ++i) {
        const int32_t p = progressPercent(i, 150);
        if (expected.empty() || expected.back() != p) expected.push_back(p);
    }
    EXPECT_EQ(percents, expected);
    EXPECT_EQ(percents.size(), 101u);
    EXPECT_EQ(readLinuxFile(scratch.linux("out/f149.txt")), "149");
    runShutdownSteps();
    EXPECT_EQ(worker.awaits, 0) << "the extraction's shutdown step is gone once it has ended";
}

// A cancel or a closed window ends the program through its shutdown steps
// while the extraction works: the extraction is told to stop, the program
// waits for it, and the entry at hand is the last one written.
TEST(InstallationView, TheProgramEndingMeanwhileStopsTheExtractionAtTheNextEntry) {
    Scratch scratch;
    Text zip = scratch.put("app.zip", buildZip({fileItem("a.txt", "alpha"), fileItem("b.txt", "beta"),
                                                 fileItem("c.txt", "gamma")}));
    RecordingWindow window;
    HostFileSystem files;
    InlineWorker worker;
    std::vector<int32_t> percents;
    WindowInstallationView view(window, files, [&](int32_t p) { percents.push_back(p); }, &worker);
    bool ended = false;
    worker.duringPost = [&] {
        if (ended) return;
        ended = true;
        runShutdownSteps();
    };

    EXPECT_NE(view.extractToFolder(zip, archiveAt(zip), scratch.path("out")), 1);
    EXPECT_EQ(worker.awaits, 1) << "the program waits for the extraction to stop";
    EXPECT_EQ(percents, (std::vector<int32_t>{0}));
    EXPECT_EQ(listTree(scratch.linux("out")), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(readLinuxFile(scratch.linux("out/a.txt")), "alpha");
}

// The archive's write, the links and the start run through the worker as
// the extraction does, and a program that ends while one of them works
// tells it to stop and waits for it before going on.
TEST(InstallationView, OtherWorkRunsThroughTheWorkerAndTheEndWaitsForIt) {
    RecordingWindow window;
    HostFileSystem files;
    InlineWorker worker;
    WindowInstallationView view(window, files, nullptr, &worker);
    std::vector<bool> stopAsked;
    view.runWhileAnswering([&](const std::function<bool()>& stopped) {
        stopAsked.push_back(stopped());
        runShutdownSteps();  // the window closed while the work goes on
        stopAsked.push_back(stopped());
    });
    EXPECT_EQ(worker.runs, 1);
    EXPECT_EQ(worker.awaits, 1);
    EXPECT_EQ(stopAsked, (std::vector<bool>{false, true}));
    runShutdownSteps();
    EXPECT_EQ(worker.awaits, 1) << "its shutdown step is gone once it has ended";
}

// The x86 stub's form: the work runs here, and the window's events are
// handled from inside it each time it asks whether to stop. A handler run
// there that ends the program (取 消, then the window's own end, as a close
// brings) only stops the work: the file at hand is given up and gone before
// the shutdown steps run and the program exits, once, with 0; so for the
// archive's write, which learns of the stop between its pieces.
struct AnsweringInLine : InlineWorker {
    bool answersFromInsideWork() override { return true; }
    void answerMeanwhile() override {
        if (handler) handler();
    }
    std::function<void()> handler;
};

TEST(InstallationView, AnEndAskedForFromInsideTheWorkFollowsOnceTheWorkHasStopped) {
    Scratch scratch;
    Text zip = scratch.put("app.zip", buildZip({fileItem("a.txt", "alpha"), fileItem("big.bin", std::string(1 << 20, 'x')),
                                                 fileItem("c.txt", "gamma")}));
    const std::string big = scratch.linux("out/big.bin");
    RecordingWindow window;
    HostFileSystem files;
    AnsweringInLine worker;
    WindowInstallationView view(window, files, nullptr, &worker);
    Journal journal;
    FakePlatform platform(journal);
    const auto endTwice = [&] {
        const std::size_t exits = platform.exits.size();
        endProgram(platform, 0);
        journal.push_back(platform.exits.size() == exits ? "handler returns" : "exited inside the work");
        endProgram(platform, 7);
    };
    addShutdownStep([&] { journal.push_back(std::filesystem::exists(big) ? "steps, big.bin half written" : "steps"); });
    int asksInsideBig = 0;
    worker.handler = [&] {
        if (std::filesystem::exists(big) && ++asksInsideBig == 3) endTwice();
    };

    EXPECT_NE(view.extractToFolder(zip, archiveAt(zip), scratch.path("out")), 1);
    journal.push_back("extraction returned");
    EXPECT_EQ(journal, (Journal{"handler returns", "steps", "exit 0", "extraction returned"}));
    EXPECT_EQ(listTree(scratch.linux("out")), (std::vector<std::string>{"a.txt"}));

    journal.clear();
    addShutdownStep([&] { journal.push_back("steps"); });
    int asks = 0;
    worker.handler = [&] {
        if (++asks == 2) endTwice();
    };
    int pieces = 0;
    view.runWhileAnswering([&](const std::function<bool()>& stopped) {
        while (!stopped()) ++pieces;
        journal.push_back("write stops");
    });
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(journal, (Journal{"handler returns", "write stops", "steps", "exit 0"}));
}

} // namespace
