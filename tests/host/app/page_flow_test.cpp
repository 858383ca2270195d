// The page flow against a recording window: what each handler changes, in
// which order, and what it leaves alone.
#include "fakes/fake_platform.h"
#include "test_support.h"
#include "ui/recording_window.h"

#include "app/page_flow.h"

#include <gtest/gtest.h>

using namespace onesetup;
using namespace onesetup::test;

namespace {

// Records the run and what the window looked like when it began.
struct RecordingInstallation : InstallationSteps {
    // Keeps references only, so the state and window passed in have to outlive this object.
    RecordingInstallation(InstallerState& s, RecordingWindow& w) : state(s), window(w) {}
    InstallerState& state;
    RecordingWindow& window;
    // What a run leaves in state.installOk. The default 0 makes a failed run; a test sets 1 for a
    // successful one, which is what lets the finishing steps follow.
    int32_t verdict = 0;
    std::vector<std::string> runs;  // the folder each run was given
    // These start with values the tests do not expect (true, true, "unset"), so a run that never
    // happened cannot pass for one that saw disabled buttons and an empty log.
    bool acceptEnabledAtRun = true;
    bool browseEnabledAtRun = true;
    std::string contentAtRun = "unset";
    int finishes = 0;
    // Runs once inside the run or the finishing steps, as a window event
    // handled while they work would.
    std::function<void()> duringRun, duringFinish;
    // Takes the hook out and clears it before calling it, so a hook that leads back into the same
    // step finds nothing to run and cannot recurse. The explicit nullptr is needed because a
    // moved-from std::function has no guaranteed value.
    static void once(std::function<void()>& hook) {
        std::function<void()> run = std::move(hook);
        hook = nullptr;
        if (run) run();
    }
    Text computeDefaultInstallFolder() override { return Text("C:\\Program Files (x86)"); }
    // The folder is recorded before the hook, so a press made from the hook already sees this run
    // counted. The verdict is written last: while the hook works, state.installOk still holds its
    // earlier value, as it would in an unfinished run.
    void runInstallation(const Text& folder) override {
        runs.push_back(folder.str());
        once(duringRun);
        acceptEnabledAtRun = window.enabled[Control::按钮接受];
        browseEnabledAtRun = window.enabled[Control::按钮浏览];
        contentAtRun = window.texts[Control::编辑框显示内容].str();
        state.installOk = verdict;
    }
    void finishInstallation() override {
        ++finishes;
        once(duringFinish);
    }
};

class PageFlow : public ::testing::Test {
protected:
    PageFlow() : installation(state, window) { payload = writePayload(sampleValues()); }

    // Built afresh for each handler call; what lasts between presses lives in the fixture's
    // members. The payload is fetched through a callback that reads the member when called, so a
    // test can replace the payload up to the creation event.
    InstallerParts parts() {
        return {window, platform, state, installation, Text("https://maker.example/"), [this] { return payload; }};
    }

    // Start-up as the window's creation event runs it, with the calls it made forgotten.
    void startOnAgreementPage() {
        onInstallerWindowCreated(parts());
        window.calls.clear();
    }
    // Reaches the install page the way a user does, through creation and one accept press, so
    // caption, state and layout agree. The recorded calls are dropped so that a test compares only
    // its own.
    void goToInstallPage() {
        startOnAgreementPage();
        onAcceptClicked(parts());
        window.calls.clear();
    }

    RecordingWindow window;
    FakePlatform platform;
    ByteString payload;
    InstallerState state;
    // Declared after state and window, which it refers to: members are destroyed in reverse order,
    // so both are still there when it goes.
    RecordingInstallation installation;
};

TEST_F(PageFlow, CreationFillsTheAgreementPageBeforeAnythingIsShown) {
    onInstallerWindowCreated(parts());
    // The whole list is compared, so an extra call, such as showing a control, fails as surely as
    // a missing or reordered one.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"setText 编辑框路径", "setText window",
                                                      "setText 编辑框显示内容", "icon", "cover"}));
    InstallerConfig v = sampleValues();
    EXPECT_EQ(state.ownProcessId, 4242u);
    EXPECT_EQ(window.texts[Control::编辑框路径].str(), "C:\\Program Files (x86)");
    EXPECT_EQ(window.texts[Control::window].str(), v.agreementTitle.str());
    EXPECT_EQ(window.texts[Control::编辑框显示内容].str(), v.agreementText.str());
    EXPECT_EQ(str(window.icon), str(v.icon));
    EXPECT_EQ(str(window.cover), str(v.cover));
    // No setText for this button is in the list above: the caption is there before the creation
    // handler runs, and the handler has to leave it alone because the accept press is told apart
    // by it.
    EXPECT_EQ(window.texts[Control::按钮接受].str(), gbk("接 受"));
    EXPECT_FALSE(window.visible[Control::图片框选择目录]);
    EXPECT_TRUE(platform.exits.empty());
}

TEST_F(PageFlow, RefusedPayloadEndsBeforeTheWindowIsTouched) {
    payload = ByteString();
    onInstallerWindowCreated(parts());
    // The fake platform records the exit and returns, so the handler itself must stop here; the
    // empty call list proves that it does.
    EXPECT_EQ(platform.exits, std::vector<int32_t>{0});
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(PageFlow, FirstPressTurnsTheWindowIntoTheInstallPage) {
    startOnAgreementPage();
    // Read before the press and compared after it, since turning the page must keep the folder
    // already in the box.
    Text folder = window.texts[Control::编辑框路径];
    onAcceptClicked(parts());

    EXPECT_EQ(window.calls, (std::vector<std::string>{
                                "move 编辑框显示内容", "move 图片框选择目录", "show 图片框选择目录",
                                "setText 按钮接受", "setText 按钮拒绝", "setText window", "setText 编辑框显示内容"}));
    // The two rectangles share left edge and width and meet exactly: the content box starts at 8
    // and is 216 high, so it ends at 224, where the folder panel begins.
    EXPECT_EQ(window.places[Control::编辑框显示内容], (Placement{107, 8, 400, 216}));
    EXPECT_EQ(window.places[Control::图片框选择目录], (Placement{107, 224, 400, 84}));
    EXPECT_EQ(window.texts[Control::按钮接受].str(), gbk("安 装"));
    EXPECT_EQ(window.texts[Control::按钮拒绝].str(), gbk("取 消"));
    InstallerConfig v = sampleValues();
    EXPECT_EQ(window.texts[Control::window].str(), v.installTitle.str());
    EXPECT_EQ(window.texts[Control::编辑框显示内容].str(), v.installText.str());
    EXPECT_EQ(window.texts[Control::编辑框路径].str(), folder.str());
    EXPECT_TRUE(installation.runs.empty()) << "the first press installs nothing";
}

// Window-client rectangles of the controls the install page shows.
std::map<Control, Placement> shownInWindow(RecordingWindow& w) {
    std::map<Control, Placement> shown;
    for (const ControlLayout& l : controlLayouts()) {
        if (!w.visible[l.control]) continue;
        Placement p = w.places[l.control];
        if (l.parent != Control::window) {
            // A control inside a hidden parent is not on screen, whatever its own flag says.
            if (!w.visible[l.parent]) continue;
            // A member's place is relative to its parent, so the parent's origin is added. With
            // the panel at 107, 224, a member at 5, 2 stands at 112, 226 in the window. One level
            // is added, which is right as long as the parent lies directly in the window.
            p.left += w.places[l.parent].left;
            p.top += w.places[l.parent].top;
        }
        shown[l.control] = p;
    }
    return shown;
}

TEST_F(PageFlow, InstallPageMembersStandInTheStripTheContentBoxGaveUpWithoutOverlap) {
    goToInstallPage();
    std::map<Control, Placement> shown = shownInWindow(window);
    struct { Control c; int32_t left, top; } expected[] = {
        {Control::标签1, 112, 226}, {Control::编辑框路径, 112, 244}, {Control::按钮浏览, 427, 242},
        {Control::标签2, 112, 266}, {Control::进度条1, 112, 285}};
    for (auto e : expected) {
        // Checked before the lookups below, because operator[] on the map would quietly add a zero
        // rectangle for a control that is not shown.
        ASSERT_TRUE(shown.count(e.c)) << controlName(e.c);
        EXPECT_EQ(shown[e.c].left, e.left) << controlName(e.c);
        EXPECT_EQ(shown[e.c].top, e.top) << controlName(e.c);
    }
    shown.erase(Control::图片框选择目录);  // the container holds its members
    // The inner loop starts after the outer one's control, so each pair is compared once and no
    // control with itself.
    for (auto a = shown.begin(); a != shown.end(); ++a)
        for (auto b = std::next(a); b != shown.end(); ++b) {
            const Placement &p = a->second, &q = b->second;
            // Two rectangles are apart when one ends at or before the other's start on either
            // axis; touching edges are allowed. The content box ends at 224 and 标签1 starts at 226,
            // so that pair passes on the vertical test although both span the same columns.
            bool apart = p.left + p.width <= q.left || q.left + q.width <= p.left || p.top + p.height <= q.top ||
                         q.top + q.height <= p.top;
            EXPECT_TRUE(apart) << controlName(a->first) << " overlaps " << controlName(b->first);
        }
}

// The window answers during the whole run, so a folder picked during it
// would not be the one the files go to: browse goes with accept, for good.
TEST_F(PageFlow, SecondPressDisablesAcceptAndBrowseAndEmptiesTheLogBeforeTheRunStarts) {
    goToInstallPage();
    onAcceptClicked(parts());
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"disable 按钮接受", "disable 按钮浏览", "setText 编辑框显示内容"}));
    EXPECT_EQ(installation.runs, std::vector<std::string>{"C:\\Program Files (x86)"});
    // Sampled inside the run, so these show the window as the run met it, not as the handler left
    // it afterwards.
    EXPECT_FALSE(installation.acceptEnabledAtRun);
    EXPECT_FALSE(installation.browseEnabledAtRun);
    EXPECT_FALSE(window.enabled[Control::按钮浏览]) << "a failed run leaves it disabled";
    EXPECT_EQ(installation.contentAtRun, "");
    EXPECT_EQ(installation.finishes, 0) << "a failed run stays on the install page";
    EXPECT_EQ(window.texts[Control::按钮接受].str(), gbk("安 装"));
    EXPECT_TRUE(platform.exits.empty());
}

TEST_F(PageFlow, SecondPressFinishesOnlyAfterASuccessfulRun) {
    goToInstallPage();
    // Written straight into the record, without a call, so the run can only get this folder if the
    // handler reads the box at the second press and not the default computed at start-up.
    window.texts[Control::编辑框路径] = Text("D:\\Apps");  // as the browse dialog leaves it
    installation.verdict = 1;
    onAcceptClicked(parts());
    EXPECT_EQ(installation.runs, std::vector<std::string>{"D:\\Apps"});
    EXPECT_EQ(installation.finishes, 1);
}

TEST_F(PageFlow, AnyOtherCaptionDoesNothing) {
    // The handler goes by the exact caption, "接 受" or "安 装" with one inner space. The near misses
    // here have no space, two spaces or a trailing one; the others are another button's caption,
    // an empty one and a foreign one.
    for (std::string caption : {gbk("接受"), gbk("接  受"), gbk("接 受 "), gbk("安装"), gbk("拒 绝"), std::string(),
                                std::string("OK")}) {
        window.texts[Control::按钮接受] = Text(caption);
        window.calls.clear();
        onAcceptClicked(parts());
        EXPECT_TRUE(window.calls.empty()) << hex(caption);
        EXPECT_TRUE(installation.runs.empty()) << hex(caption);
    }
}

TEST_F(PageFlow, RejectEndsTheProgramWithZeroOnEitherPage) {
    for (bool installPage : {false, true}) {
        platform.exits.clear();
        // Both rounds share the fixture's window and state, so the creation event runs a second
        // time for the install page.
        installPage ? goToInstallPage() : startOnAgreementPage();
        int shutdowns = 0;
        // The step refers to this round's counter, so it has to run before the round ends; the
        // reject press below is what runs it.
        addShutdownStep([&] { ++shutdowns; });
        onRejectClicked(parts());
        EXPECT_EQ(platform.exits, std::vector<int32_t>{0});
        EXPECT_EQ(shutdowns, 1);
    }
}

TEST_F(PageFlow, BrowsePutsTheChosenFolderIntoTheBoxAndCancelKeepsIt) {
    goToInstallPage();
    platform.chosenFolder = Text(gbk("D:\\软件"));
    onBrowseClicked(parts());
    EXPECT_EQ(window.texts[Control::编辑框路径].str(), gbk("D:\\软件"));
    EXPECT_EQ(platform.prompts, std::vector<std::string>{gbk("请选择要安装到目录文件夹")});

    // An empty folder stands for a cancelled dialog. With the calls cleared, the empty list below
    // shows the box was not even rewritten with the same text.
    platform.chosenFolder = Text();
    window.calls.clear();
    onBrowseClicked(parts());
    EXPECT_EQ(window.texts[Control::编辑框路径].str(), gbk("D:\\软件"));
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(PageFlow, CoverOpensTheMakersPageOnEitherPage) {
    startOnAgreementPage();
    // Position and the last argument differ between the two releases and must make no difference
    // to the link opened.
    onCoverReleased(parts(), 3, 4, 1);
    onAcceptClicked(parts());
    onCoverReleased(parts(), 90, 299, 7);
    ASSERT_EQ(window.openedLinks.size(), 2u);
    for (const Text& t : window.openedLinks) EXPECT_EQ(t.str(), "https://maker.example/");
}

// A press reaches its handler however it was made: a click, Space on the
// focused button, or another program posting BM_CLICK, Space or the
// button's WM_COMMAND, which reach a disabled or hidden button as well. So
// each handler does only what the page flow allows where it stands: no
// second run inside the first, no folder dialog once the files are being
// written, no browsing on the agreement page; cancel and the cover always.
TEST_F(PageFlow, EachPressDoesOnlyWhatThePageAllowsWhereverItComesFrom) {
    enum class Where { agreementPage, installPage, duringTheRun, afterAFailedRun, duringTheFinish };
    enum class Button { accept, browse, reject, cover };
    struct Case {
        Where where;
        Button button;
        std::string outcome;  // what the press did: "" nothing
    } cases[] = {
        {Where::agreementPage, Button::accept, "install page"},
        {Where::agreementPage, Button::browse, ""},
        {Where::agreementPage, Button::reject, "end"},
        {Where::agreementPage, Button::cover, "link"},
        {Where::installPage, Button::accept, "run"},
        {Where::installPage, Button::browse, "dialog"},
        {Where::installPage, Button::reject, "end"},
        {Where::installPage, Button::cover, "link"},
        {Where::duringTheRun, Button::accept, ""},
        {Where::duringTheRun, Button::browse, ""},
        {Where::duringTheRun, Button::reject, "end"},
        {Where::duringTheRun, Button::cover, "link"},
        {Where::afterAFailedRun, Button::accept, ""},
        {Where::afterAFailedRun, Button::browse, ""},
        {Where::afterAFailedRun, Button::reject, "end"},
        {Where::afterAFailedRun, Button::cover, "link"},
        {Where::duringTheFinish, Button::accept, ""},
        {Where::duringTheFinish, Button::browse, ""},
        {Where::duringTheFinish, Button::reject, "end"},
        {Where::duringTheFinish, Button::cover, "link"},
    };
    int row = 0;
    for (const Case& c : cases) {
        // Every row gets its own window, platform and state, since a run or a page change left by
        // one row would decide what the next row's press may do.
        RecordingWindow w;
        FakePlatform fp;
        InstallerState st;
        RecordingInstallation inst(st, w);
        const InstallerParts p{w, fp, st, inst, Text("https://maker.example/"), [this] { return payload; }};
        fp.chosenFolder = Text("D:\\Elsewhere");
        // Stays like this if the hook never fires, so a row that expects "" cannot pass merely
        // because no press was made.
        std::string outcome = "not pressed";
        const auto press = [&] {
            // The press is judged by what it adds, not by totals: inside a run, runs already holds
            // 1, and only a second entry would count as "run".
            const std::size_t runs = inst.runs.size(), prompts = fp.prompts.size(), exits = fp.exits.size(),
                              links = w.openedLinks.size();
            const std::string caption = w.texts[Control::按钮接受].str();
            switch (c.button) {
            case Button::accept: onAcceptClicked(p); break;
            case Button::browse: onBrowseClicked(p); break;
            case Button::reject: onRejectClicked(p); break;
            case Button::cover: onCoverReleased(p, 1, 1, 0); break;
            }
            outcome.clear();
            // Effects are appended to one string, so a press with two of them gives something like
            // "rundialog" and matches no row. The page change is recognised by the accept button's
            // new caption.
            if (caption != w.texts[Control::按钮接受].str()) outcome += "install page";
            if (inst.runs.size() > runs) outcome += "run";
            if (fp.prompts.size() > prompts) outcome += "dialog";
            if (fp.exits.size() > exits) outcome += "end";
            if (w.openedLinks.size() > links) outcome += "link";
        };
        onInstallerWindowCreated(p);
        // On the agreement page the press under test is itself the first one; every other row
        // first moves on to the install page.
        if (c.where == Where::agreementPage) press();
        else onAcceptClicked(p);
        // The hooks must be in place before the second accept press below, which starts the run
        // that fires them.
        if (c.where == Where::duringTheRun) inst.duringRun = press;
        if (c.where == Where::duringTheFinish) {
            // The finishing steps follow only a successful run; with the default verdict of 0 this
            // hook would never fire.
            inst.verdict = 1;
            inst.duringFinish = press;
        }
        // All the remaining rows need a run, so accept is pressed again here, and a hook set above
        // makes its own press from inside that call.
        if (c.where == Where::installPage) press();
        else if (c.where != Where::agreementPage) onAcceptClicked(p);
        if (c.where == Where::afterAFailedRun) press();
        EXPECT_EQ(outcome, c.outcome) << "row " << row;
        // In these rows the test started one run itself, so a total of one means the nested or
        // later press began no other. The install page rows are left out because most of their
        // presses start none.
        if (c.where != Where::agreementPage && c.where != Where::installPage) {
            EXPECT_EQ(inst.runs.size(), 1u) << "one run only, row " << row;
        }
        ++row;
    }
}

TEST_F(PageFlow, ProgressEventsMoveTheBarInTurn) {
    goToInstallPage();
    std::vector<std::string> expected;
    // Sevenths of 100 rounded down, as uneven as real progress: 3/7 is 42.86 and gives 42, 6/7 is
    // 85.71 and gives 85.
    for (int32_t percent : {0, 14, 28, 42, 57, 71, 85, 100}) {
        onExtractionProgress(parts(), percent);
        expected.push_back("progress " + std::to_string(percent));
        EXPECT_EQ(window.progress, percent);
    }
    // One bar call for each event and nothing else: progress touches neither the log nor the
    // buttons.
    EXPECT_EQ(window.calls, expected);
}

} // namespace
