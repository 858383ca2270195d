#include "fakes/fake_platform.h"
#include "test_support.h"

#include "install/startup.h"

#include <gtest/gtest.h>

#include <vector>

using namespace onesetup;
using namespace onesetup::test;

namespace {


TEST(Startup, RefusedPayloadShowsTheBoxAndEndsWithZero) {
    std::string good = str(writePayload(sampleValues()));
    std::string bad = good;
    // Byte 20 lies past the 10-byte opening tag, in the section the digest covers, so the stored
    // integrity text no longer matches.
    bad[20] ^= 1;
    InstallerConfig noArchiveValues = sampleValues();
    noArchiveValues.archive = ByteString();
    const std::string caption = gbk("安装程序已经损坏");
    struct Case { const char* what; std::string payload; std::string textEnd; } cases[] = {
        {"altered", bad, "\r\n" + gbk("安装程序不完整！无法安装，请重新下载！")},
        {"no payload", "", "\r\n" + gbk("安装程序不完整！无法安装，请重新下载！")},
        {"no archive", str(writePayload(noArchiveValues)), "setup.exe\r\n\r\n" + gbk("安装程序已经损坏！无法安装，请重新下载！")},
    };
    for (const Case& c : cases) {
        FakePlatform platform;
        InstallerState state;
        int shutdowns = 0;
        // The step holds a reference to this round's counter, so the refusal has to run it before
        // the round ends; the count of 1 below shows that it did.
        addShutdownStep([&] { ++shutdowns; });
        EXPECT_FALSE(loadConfigAtStartup(state, platform, bytes(c.payload))) << c.what;
        ASSERT_EQ(platform.boxes.size(), 1u) << c.what;
        // The fake stores a box as caption, bar, text, bar, number. Both ends of the text are
        // compared and not its middle, where an incomplete payload puts its computed integrity
        // text; the 3 taken off below is the length of "|16".
        const std::string& box = platform.boxes[0];
        EXPECT_EQ(box.substr(0, caption.size() + 1), caption + "|") << c.what;
        EXPECT_EQ(box.substr(box.size() - c.textEnd.size() - 3), c.textEnd + "|16") << c.what;
        EXPECT_EQ(box.substr(caption.size() + 1, 11), "setup.exe\r\n") << c.what;
        EXPECT_EQ(platform.exits, std::vector<int32_t>{0}) << c.what;
        EXPECT_EQ(shutdowns, 1) << c.what;
        EXPECT_TRUE(state.config.archive.empty()) << "nothing of the config is set: " << c.what;
    }
}

TEST(Startup, SoundPayloadFillsTheStateQuietly) {
    FakePlatform platform;
    InstallerState state;
    EXPECT_TRUE(loadConfigAtStartup(state, platform, writePayload(sampleValues())));
    EXPECT_TRUE(platform.boxes.empty());
    EXPECT_TRUE(platform.exits.empty());
    EXPECT_EQ(state.config.softwareName.str(), gbk("示例"));
    EXPECT_EQ(state.installOk, 0);
    EXPECT_TRUE(state.installFolder.empty());
}

TEST(Startup, OptionsRecord) {
    InstallerOptions on;
    on.unattendedAllowed = true;
    std::string record = str(writeOptionsRecord(optionEntries(on)));
    {
        FakePlatform platform;
        InstallerState state;
        EXPECT_TRUE(loadOptionsAtStartup(state, platform, ByteString())) << "no record: every option off";
        EXPECT_FALSE(state.options.unattendedAllowed);
        EXPECT_TRUE(loadOptionsAtStartup(state, platform, bytes(record)));
        EXPECT_TRUE(state.options.unattendedAllowed);
        EXPECT_TRUE(platform.boxes.empty());
        EXPECT_TRUE(platform.exits.empty());
    }
    // A damaged record is a damaged installer: the same box, nothing read.
    record[record.size() - 1] ^= 1;
    FakePlatform platform;
    InstallerState state;
    // The flipped last byte is the value of the record's one flag, 1 turned into 0, so it takes
    // the digest to notice the damage.
    EXPECT_FALSE(loadOptionsAtStartup(state, platform, bytes(record)));
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0], gbk("安装程序已经损坏") + "|setup.exe\r\n\r\n" +
                                     gbk("安装程序已经损坏！无法安装，请重新下载！") + "|16");
    EXPECT_EQ(platform.exits, std::vector<int32_t>{0});
    EXPECT_FALSE(state.options.unattendedAllowed);
}

TEST(Shutdown, StepsRunOnceNewestFirstAndFreeTheState) {
    std::vector<int> order;
    installerState().config.softwareName = Text("x");
    installerState().installFolder = Text("C:\\x\\");
    // Registered first, so it runs last: steps added later can still use the state it frees.
    addShutdownStep(freeInstallerState);
    addShutdownStep([&] { order.push_back(1); });
    addShutdownStep([&] { order.push_back(2); });
    runShutdownSteps();
    // The second run finds no step left; otherwise order would hold four numbers.
    runShutdownSteps();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_TRUE(installerState().config.softwareName.empty());
    EXPECT_TRUE(installerState().installFolder.empty());
}

} // namespace

namespace {

// Work on the window's thread that handles the window's events from inside
// it: a handler there that ends the program (twice, as a close does with
// its WM_CLOSE and WM_DESTROY) only tells the work to stop; the steps and
// the exit follow once the work has returned, with the first exit code, and
// once. Without such a request, or once the work has returned, nothing is
// held back.
TEST(Shutdown, AnEndAskedForInsideWorkInLineWaitsUntilTheWorkHasReturned) {
    Journal journal;
    FakePlatform platform(journal);
    addShutdownStep([&] { journal.push_back("steps"); });
    runDeferringEnd(
        [&] {
            endProgram(platform, 3);
            endProgram(platform, 5);
            journal.push_back("work returns");
        },
        [&] { journal.push_back("stop"); });
    EXPECT_EQ(journal, (Journal{"stop", "stop", "work returns", "steps", "exit 3"}));

    journal.clear();
    addShutdownStep([&] { journal.push_back("steps"); });
    runDeferringEnd([&] { journal.push_back("work returns"); }, [&] { journal.push_back("stop"); });
    EXPECT_EQ(journal, (Journal{"work returns"})) << "nothing asked, nothing done";
    endProgram(platform, 4);
    EXPECT_EQ(journal, (Journal{"work returns", "steps", "exit 4"})) << "an end outside the work is carried out at once";
}

} // namespace
