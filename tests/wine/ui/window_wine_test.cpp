// The installer window on Windows' own user interface, under Wine: placement
// and controls on both pages, focus and keys, the icon, the tiled cover and
// the folder dialog, all through real Win32 messages from a driver program.
#include "picture_fixtures.h"
#include "wine_session.h"
#include "zip_builder.h"

#include "gbk.h"
#include "payload/installer_options.h"
#include "payload/payload_format.h"
#include "payload/pe_resources.h"
#include "payload/pe_section.h"
#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

using namespace onesetup;
namespace fs = std::filesystem;

namespace {

using wine::gbk;
using wine::readFile;

// Control ids as the window gives them: 100 + the list number.
enum Id {
    kLink = 101, kArchive = 102, kProgress = 103, kLabel2 = 104, kBrowse = 105, kFolder = 106, kLabel1 = 107,
    kPanel = 108, kCover = 109, kReject = 110, kAccept = 111, kContent = 112
};

struct ControlSeen {
    std::string cls;
    int left = 0, top = 0, width = 0, height = 0;  // in the parent
    int clientLeft = 0, clientTop = 0;             // in the window's client area
    bool visible = false, enabled = false;
    int parent = 0;
    std::string text;  // hex
};

std::map<int, ControlSeen> controlsOf(const wine::Report& r, const std::string& tag = "controls") {
    std::map<int, ControlSeen> seen;
    for (const std::string& line : r.all(tag)) {
        std::istringstream in(line);
        int id, visible, enabled;
        ControlSeen c;
        in >> id >> c.cls >> c.left >> c.top >> c.width >> c.height >> c.clientLeft >> c.clientTop >> visible >> enabled >>
            c.parent >> c.text;
        c.visible = visible;
        c.enabled = enabled;
        seen[id] = c;
    }
    return seen;
}

struct Pixels {
    int width = 0, height = 0;
    std::string rgb;
    uint32_t at(int x, int y) const {
        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return (static_cast<uint32_t>(static_cast<unsigned char>(rgb[i])) << 16) |
               (static_cast<unsigned char>(rgb[i + 1]) << 8) | static_cast<unsigned char>(rgb[i + 2]);
    }
};

Pixels pixelsFrom(const std::string& line) {
    std::istringstream in(line);
    Pixels p;
    std::string h;
    in >> p.width >> p.height >> h;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) p.rgb += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return p;
}

// The installer as it is today, or with the high-DPI option on: the
// manifest's slot and the options record, as pack writes them.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ONESETUP_REQUIRE_WINE();
        dir_ = fs::path(ONESETUP_WINE_WORK) /
               ("ui-" + std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        values_.archive = ByteString::adopt(std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        values_.agreementTitle = Text(gbk("示例软件许可协议"));
        values_.agreementText = Text(gbk("第一条 本软件按现状提供。\r\n第二条 使用即表示同意。"));
        values_.installTitle = Text(gbk("安装示例软件"));
        values_.installText = Text(gbk("请选择安装位置，然后按“安 装”。"));
        values_.softwareName = Text(gbk("示例"));
    }

    // The x64 installer carrying the values, started by the driver running `commands`.
    wine::Report drive(const std::vector<std::string>& commands) {
        std::string stub = readFile(std::string(ONESETUP_BIN_DIR) + "/onesetup-stub-x64.exe");
        EXPECT_FALSE(stub.empty());
        ByteString options;
        if (highDpi_) {
            EXPECT_EQ(setDpiAwareness(stub, true), "");
            InstallerOptions o;
            o.highDpi = true;
            o.extraCovers = extraCovers_;
            options = writeOptionsRecord(optionEntries(o));
        }
        EmbedResult r = embedPayload(ByteString::adopt(stub), writePayload(values_), options);
        EXPECT_EQ(r.error, "");
        std::string path = (dir_ / "setup.exe").string();
        std::ofstream(path, std::ios::binary) << r.image.toString();
        std::vector<std::string> args = {wine::windowsPath(path)};
        args.insert(args.end(), commands.begin(), commands.end());
        wine::Report report = wine::run(std::string(ONESETUP_BIN_DIR) + "/windows-x64/window_driver.exe", args);
        EXPECT_FALSE(report.has("timeout")) << "an awaited change never came\n" << report.raw;
        return report;
    }

    // Commands that press the accept button on the agreement page and wait
    // for the install page.
    std::vector<std::string> toInstallPage() const {
        return {"click", std::to_string(kAccept), "wait-caption", wine::hex(values_.installTitle.str())};
    }

    static std::vector<std::string> focusTrail(const wine::Report& r) { return r.all("focus"); }

    InstallerConfig values_;
    bool highDpi_ = false;
    std::vector<ScaledCover> extraCovers_;
    fs::path dir_;
};

// Every check of today's window holds as well with the high-DPI option on
// at 96 DPI: the same window, pixel for pixel.
class InstallerWindowOnWindows : public WindowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        highDpi_ = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(TodayAndHighDpiAt96, InstallerWindowOnWindows, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "highDpi" : "today"; });

struct Expected {
    int id;
    const char* cls;
    int left, top, width, height;
    bool visible;
    int parent;
};

void expectControls(const std::map<int, ControlSeen>& seen, const std::vector<Expected>& expected, const std::string& raw) {
    ASSERT_EQ(seen.size(), 12u) << raw;
    for (const Expected& e : expected) {
        ASSERT_TRUE(seen.count(e.id)) << e.id;
        const ControlSeen& c = seen.at(e.id);
        EXPECT_STRCASEEQ(c.cls.c_str(), e.cls) << e.id;
        EXPECT_EQ(c.left, e.left) << e.id;
        EXPECT_EQ(c.top, e.top) << e.id;
        EXPECT_EQ(c.width, e.width) << e.id;
        EXPECT_EQ(c.height, e.height) << e.id;
        EXPECT_EQ(c.visible, e.visible) << e.id;
        EXPECT_EQ(c.parent, e.parent) << e.id;
        EXPECT_TRUE(c.enabled || e.id == kAccept) << e.id;
    }
}

TEST_P(InstallerWindowOnWindows, OpensCentredOnTheAgreementPageAndTurnsIntoTheInstallPage) {
    std::vector<std::string> commands = {"window", "controls", "agreement", "focus"};
    for (const std::string& c : toInstallPage()) commands.push_back(c);
    commands.insert(commands.end(), {"window", "controls", "install", "progress"});
    wine::Report r = drive(commands);
    ASSERT_EQ(r.all("outer").size(), 2u) << r.raw;
    EXPECT_EQ(r.first("screen"), "1024 768");
    EXPECT_EQ(r.first("outer"), "252 194 520 380");
    EXPECT_EQ(r.all("caption"), (std::vector<std::string>{wine::hex(values_.agreementTitle.str()),
                                                           wine::hex(values_.installTitle.str())}));
    unsigned long style = std::stoul(r.first("style"), nullptr, 16);
    EXPECT_NE(style & 0x00C00000ul, 0ul) << "caption";
    EXPECT_NE(style & 0x00080000ul, 0ul) << "system menu";
    EXPECT_NE(style & 0x00020000ul, 0ul) << "minimise box";
    EXPECT_EQ(style & 0x00010000ul, 0ul) << "no maximise box";
    EXPECT_EQ(style & 0x00040000ul, 0ul) << "not resizable";
    EXPECT_EQ(r.first("owner"), "0");

    std::map<int, ControlSeen> agreement = controlsOf(r, "agreement");
    std::map<int, ControlSeen> install = controlsOf(r, "install");
    const std::vector<Expected> common = {
        {kLink, "Static", 104, 320, 40, 16, false, 0},
        {kArchive, "Static", 160, 320, 40, 32, false, 0},
        {kProgress, "msctls_progress32", 5, 61, 384, 16, true, kPanel},
        {kLabel2, "OneSetupLabel", 5, 42, 80, 16, true, kPanel},
        {kBrowse, "Button", 320, 18, 72, 24, true, kPanel},
        {kFolder, "Edit", 5, 20, 312, 20, true, kPanel},
        {kLabel1, "OneSetupLabel", 5, 2, 80, 16, true, kPanel},
        {kCover, "OneSetupCover", 8, 8, 94, 300, true, 0},
        {kReject, "Button", 431, 319, 72, 24, true, 0},
        {kAccept, "Button", 327, 319, 72, 24, true, 0},
    };
    std::vector<Expected> onAgreement = common, onInstall = common;
    onAgreement.push_back({kPanel, "OneSetupPanel", 115, 80, 400, 84, false, 0});
    onAgreement.push_back({kContent, "Edit", 107, 8, 400, 300, true, 0});
    onInstall.push_back({kPanel, "OneSetupPanel", 107, 224, 400, 84, true, 0});
    onInstall.push_back({kContent, "Edit", 107, 8, 400, 216, true, 0});
    for (Expected& e : onAgreement)
        if (e.parent == kPanel) e.visible = false;  // shown with the panel only
    expectControls(agreement, onAgreement, r.raw);
    expectControls(install, onInstall, r.raw);

    EXPECT_EQ(agreement[kAccept].text, wine::hex(gbk("接 受")));
    EXPECT_EQ(agreement[kReject].text, wine::hex(gbk("拒 绝")));
    EXPECT_EQ(agreement[kContent].text, wine::hex(values_.agreementText.str()));
    EXPECT_EQ(agreement[kLink].text, wine::hex("https://onesetup.example/"));
    EXPECT_EQ(install[kAccept].text, wine::hex(gbk("安 装")));
    EXPECT_EQ(install[kReject].text, wine::hex(gbk("取 消")));
    EXPECT_EQ(install[kBrowse].text, wine::hex(gbk("浏 览")));
    EXPECT_EQ(install[kLabel1].text, wine::hex(gbk("目标文件夹")));
    EXPECT_EQ(install[kLabel2].text, wine::hex(gbk("安装进度")));
    EXPECT_EQ(install[kContent].text, wine::hex(values_.installText.str()));
    EXPECT_NE(agreement[kFolder].text, "-") << "start-up proposed a folder";
    EXPECT_EQ(install[kFolder].text, agreement[kFolder].text) << "the first press keeps the folder";

    // No two shown controls overlap on the install page.
    std::vector<std::pair<int, ControlSeen>> shown;
    for (const auto& [id, c] : install)
        if (c.visible && id != kPanel) shown.push_back({id, c});
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const ControlSeen &a = shown[i].second, &b = shown[j].second;
            bool apart = a.clientLeft + a.width <= b.clientLeft || b.clientLeft + b.width <= a.clientLeft ||
                         a.clientTop + a.height <= b.clientTop || b.clientTop + b.height <= a.clientTop;
            EXPECT_TRUE(apart) << shown[i].first << " overlaps " << shown[j].first;
        }
    EXPECT_EQ(install[kFolder].clientLeft, 112);
    EXPECT_EQ(install[kFolder].clientTop, 244);
    EXPECT_EQ(install[kProgress].clientTop, 285);
    EXPECT_EQ(r.first("focus"), std::to_string(kReject)) << "the reject button has the focus at start";
    EXPECT_EQ(r.first("progress"), "0");
}

// Coming back to the window (Alt+Tab) starts at the lowest tab stop again,
// so a stray Space then presses reject, never the button that installs.
TEST_P(InstallerWindowOnWindows, ReactivationPutsTheFocusOnTheLowestTabStop) {
    const std::string accept = std::to_string(kAccept), reject = std::to_string(kReject);
    wine::Report r = drive({"key", "tab", "wait-focus", accept, "reactivate", "wait-focus", reject, "close", "wait-exit"});
    EXPECT_EQ(r.all("focus"), (std::vector<std::string>{accept, reject})) << r.raw;
}

TEST_P(InstallerWindowOnWindows, TabAndShiftTabFollowTheFocusOrderOnBothPages) {
    struct Press {
        const char* key;
        int focus;  // the control that has the focus afterwards
    };
    const Press onAgreement[] = {{"tab", kAccept}, {"tab", kContent}, {"tab", kReject}, {"shift-tab", kContent}};
    const Press onInstall[] = {{"tab", kContent}, {"tab", kReject},        {"tab", kFolder},      {"tab", kBrowse},
                               {"tab", kAccept},  {"shift-tab", kBrowse}, {"shift-tab", kFolder}};
    std::vector<std::string> commands = {"focus"}, expected = {std::to_string(kReject)};
    auto pressAll = [&](const auto& presses) {
        for (const Press& p : presses) {
            commands.insert(commands.end(), {"key", p.key, "wait-focus", std::to_string(p.focus)});
            expected.push_back(std::to_string(p.focus));
        }
    };
    pressAll(onAgreement);
    for (const std::string& c : toInstallPage()) commands.push_back(c);
    commands.push_back("focus");
    expected.push_back(std::to_string(kAccept));  // a click gives the button the focus, as a mouse click does
    pressAll(onInstall);
    wine::Report r = drive(commands);
    EXPECT_EQ(focusTrail(r), expected) << r.raw;
}

TEST_P(InstallerWindowOnWindows, EnterPressesNothingAndSpacePressesTheFocusedButton) {
    // Enter on the accept button stays on the agreement page; Space then
    // presses it (first press), and the second Space starts the run, which
    // disables the button and passes the focus on to the log. Keys are
    // handled in the order they were typed: once the Tab after Enter has
    // moved the focus, Enter has been handled too.
    const std::string accept = std::to_string(kAccept), content = std::to_string(kContent);
    wine::Report r = drive({"key", "tab", "wait-focus", accept, "key", "enter", "key", "tab", "wait-focus", content,
                            "window", "key", "shift-tab", "wait-focus", accept,
                            "key", "space", "wait-caption", wine::hex(values_.installTitle.str()), "window", "focus",
                            "key", "space", "wait-enabled", accept, "0", "controls", "controls", "focus"});
    EXPECT_EQ(r.all("caption"), (std::vector<std::string>{wine::hex(values_.agreementTitle.str()),
                                                           wine::hex(values_.installTitle.str())}))
        << r.raw;
    std::map<int, ControlSeen> after = controlsOf(r);
    EXPECT_FALSE(after[kAccept].enabled) << "the run started and disabled it";
    EXPECT_EQ(after[kAccept].text, wine::hex(gbk("安 装")));
    EXPECT_EQ(r.all("focus"), (std::vector<std::string>{accept, content, accept, accept, content}));
}

TEST_P(InstallerWindowOnWindows, ClosingWhileTheRunIsUnderWayEndsWithZeroBeforeTheArchiveIsWritten) {
    // The run pauses after its first log line, before it writes the
    // archive; the window closes then. An archive that holds a file would
    // leave it behind if the run went on.
    values_.archive = ByteString::adopt(test::buildZip({test::folderItem("app/"), test::fileItem("app/readme.txt", "read me")}));
    const fs::path target = dir_ / "target";
    fs::create_directories(target);
    std::vector<std::string> commands = toInstallPage();
    commands.insert(commands.end(), {"set", std::to_string(kFolder), wine::hex(wine::windowsPath(target.string())),
                                     "click", std::to_string(kAccept), "wait-text", std::to_string(kContent),
                                     wine::hex(gbk("正在准备安装。。。")), "close", "wait-exit"});
    wine::Report r = drive(commands);
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    EXPECT_TRUE(fs::is_empty(target)) << "nothing written into the folder";
}

TEST_P(InstallerWindowOnWindows, EscClosesTheWindowAndTheProgramEndsWithZero) {
    wine::Report r = drive({"key", "esc", "wait-exit"});
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
}

TEST_P(InstallerWindowOnWindows, SpaceOnTheRejectButtonAtStartEndsTheProgram) {
    wine::Report r = drive({"key", "space", "wait-exit"});
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
}

TEST_P(InstallerWindowOnWindows, TypingIntoTheBoxesChangesNothing) {
    // The keys typed into the log box change nothing there is to wait for;
    // the Tab after them has moved the focus once they are handled.
    std::vector<std::string> commands = toInstallPage();
    commands.insert(commands.end(), {"controls", "before", "chars", "112", "typed", "chars", "106", "typed", "paste", "112",
                                     "pasted", "paste", "106", "pasted", "key", "tab", "wait-focus", "112", "key", "x",
                                     "key", "backspace", "key", "delete", "key", "tab", "wait-focus", "110", "controls",
                                     "controls"});
    wine::Report r = drive(commands);
    std::map<int, ControlSeen> seen = controlsOf(r);
    EXPECT_EQ(seen[kContent].text, wine::hex(values_.installText.str())) << r.raw;
    EXPECT_EQ(seen[kFolder].text, controlsOf(r, "before")[kFolder].text) << r.raw;
}

TEST_P(InstallerWindowOnWindows, BrowseSetsTheFolderBoxAndCancelKeepsIt) {
    // The dialog starts at the desktop; OK there chooses the desktop folder.
    std::vector<std::string> commands = toInstallPage();
    commands.insert(commands.end(),
                    {"click", "105", "browse-ok", "controls", "chosen", "click", "105", "browse-cancel", "controls", "kept"});
    wine::Report r = drive(commands);
    EXPECT_EQ(r.all("dialog-caption").size(), 2u) << r.raw;
    EXPECT_EQ(r.all("main-enabled-during-dialog"), (std::vector<std::string>{"0", "0"})) << r.raw;
    EXPECT_EQ(r.all("main-enabled-after-dialog"), (std::vector<std::string>{"1", "1"})) << r.raw;
    ASSERT_NE(r.first("desktop"), "-") << r.raw;
    EXPECT_EQ(controlsOf(r, "chosen")[kFolder].text, r.first("desktop")) << r.raw;
    EXPECT_EQ(controlsOf(r, "kept")[kFolder].text, r.first("desktop")) << "a cancelled dialog keeps the box";
}

TEST_P(InstallerWindowOnWindows, TitleBarShowsTheSixteenPixelImageOfAMultiImageIcon) {
    using test::IconPart;
    // Only the 16-pixel entry qualifies for the small icon; 48 and 256-colour
    // entries never do.
    values_.icon = ByteString::adopt(test::icoFile({IconPart{48, 0x00FF00, 16}, IconPart{32, 0x0000FF, 16},
                                                    IconPart{16, 0xFF0000, 16}, IconPart{16, 0xFFFF00, 0}}));
    wine::Report r = drive({"titlebar"});
    Pixels bar = pixelsFrom(r.first("titlebar"));
    ASSERT_GT(bar.height, 0) << r.raw;
    int red = 0, other = 0;
    for (int y = 0; y < bar.height; ++y)
        for (int x = 0; x < bar.width; ++x) {
            uint32_t c = bar.at(x, y);
            if (c == 0xFF0000) ++red;
            if (c == 0x00FF00 || c == 0x0000FF || c == 0xFFFF00) ++other;
        }
    EXPECT_EQ(red, 16 * 16) << "the 16-pixel image, drawn at its own size";
    EXPECT_EQ(other, 0);
}

// A 3 x 2 GIF of six colours, as ImageMagick writes it.
const unsigned char kSixColourGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x02, 0x00, 0xf2, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff,
    0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0xff, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00,
    0x00, 0x03, 0x04, 0x08, 0x31, 0x42, 0x95, 0x00, 0x3b};

TEST_P(InstallerWindowOnWindows, CoverSmallerThanThePanelIsTiledFromTheTopLeft) {
    // 30 x 40 with a colour per pixel position inside the tile.
    auto colour = [](int x, int y) { return static_cast<uint32_t>(((x % 30 * 8) << 16) | ((y % 40 * 6) << 8) | 0x40); };
    auto gifColour = [](int x, int y) {
        static const uint32_t c[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFF00, 0x00FFFF, 0x808080}};
        return c[y % 2][x % 3];
    };
    struct Case {
        const char* format;
        std::string bytes;
        std::function<uint32_t(int, int)> expected;
    } cases[] = {
        {"bmp", test::bmpFile(30, 40, colour), colour},
        {"png", test::pngFile(30, 40, colour), colour},
        {"pcx", test::pcxFile(30, 40, test::PcxKind::trueColour, colour), colour},
        {"gif", std::string(reinterpret_cast<const char*>(kSixColourGif), sizeof kSixColourGif), gifColour},
        {"icon", test::icoFile({test::IconPart{16, 0x123456, 16}}), [](int, int) { return 0x123456u; }},
    };
    for (const Case& c : cases) {
        values_.cover = ByteString::adopt(c.bytes);
        wine::Report r = drive({"pixels", "109"});
        Pixels p = pixelsFrom(r.first("pixels"));
        ASSERT_EQ(p.width, 94) << c.format << r.raw;
        ASSERT_EQ(p.height, 300) << c.format;
        int wrong = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                if (p.at(x, y) != c.expected(x, y)) ++wrong;
        EXPECT_EQ(wrong, 0) << c.format;
    }
}

TEST_P(InstallerWindowOnWindows, CoverThatIsNoPictureLeavesThePanelPlain) {
    values_.cover = ByteString::adopt(std::string("PK\x03\x04", 4) + std::string(60, 'z'));
    wine::Report r = drive({"pixels", "109"});
    Pixels p = pixelsFrom(r.first("pixels"));
    ASSERT_EQ(p.width, 94) << r.raw;
    uint32_t face = p.at(0, 0);
    int other = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) other += p.at(x, y) != face;
    EXPECT_EQ(other, 0);
}

// --- the high-DPI window at other display scales -----------------------------

// Wine's display DPI for the programs started while it lives; 96 again after.
class DisplayDpi {
public:
    explicit DisplayDpi(int dpi) { EXPECT_TRUE(wine::setDisplayDpi(dpi)); }
    ~DisplayDpi() { wine::setDisplayDpi(96); }
    DisplayDpi(const DisplayDpi&) = delete;
    DisplayDpi& operator=(const DisplayDpi&) = delete;
};

// The box around a control's text on the screen, and its client size.
struct InkSeen {
    int left = -1, top = -1, right = -1, bottom = -1, width = 0, height = 0;
    int inkWidth() const { return right - left + 1; }
    int inkHeight() const { return bottom - top + 1; }
};

std::map<int, InkSeen> inkOf(const wine::Report& r, const std::string& tag) {
    std::map<int, InkSeen> seen;
    for (const std::string& line : r.all(tag)) {
        std::istringstream in(line);
        int id;
        InkSeen i;
        in >> id >> i.left >> i.top >> i.right >> i.bottom >> i.width >> i.height;
        seen[id] = i;
    }
    return seen;
}

class HighDpiWindowOnWindows : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        highDpi_ = true;
        // The cover: one-pixel stripes of black and white, which only a
        // smooth filter turns grey when it enlarges them; and a flat green
        // picture for 300 %, which the window takes where 300 % lies as
        // near as 100 % (at 192 DPI) and shrinks there.
        values_.cover = ByteString::adopt(
            test::bmpFile(94, 300, [](int x, int) { return x % 2 ? 0xFFFFFFu : 0x000000u; }));
        extraCovers_ = {{300, ByteString::adopt(test::bmpFile(282, 900, [](int, int) { return 0x00C000u; }))}};
        // 16 colours or more each: red 16, blue 32, green 48, yellow 64.
        values_.icon = ByteString::adopt(test::icoFile({test::IconPart{16, 0xFF0000, 16}, test::IconPart{32, 0x0000FF, 16},
                                                        test::IconPart{48, 0x00FF00, 16}, test::IconPart{64, 0xFFFF00, 16}}));
    }

    wine::Report driveAt(int dpi) {
        DisplayDpi display(dpi);
        std::vector<std::string> commands = {"window", "dpi", "controls", "agreement", "pixels", "109", "titlebar"};
        for (const std::string& c : toInstallPage()) commands.push_back(c);
        commands.insert(commands.end(), {"controls", "install", "ink", "ink", "104", "105", "107", "110"});
        return drive(commands);
    }
};

// The window at 96 DPI, in its parent; both pages' rectangles.
struct Rect96 { int id, left, top, width, height; };
const Rect96 kOnBothPages[] = {
    {kLink, 104, 320, 40, 16}, {kArchive, 160, 320, 40, 32}, {kProgress, 5, 61, 384, 16}, {kLabel2, 5, 42, 80, 16},
    {kBrowse, 320, 18, 72, 24}, {kFolder, 5, 20, 312, 20}, {kLabel1, 5, 2, 80, 16}, {kCover, 8, 8, 94, 300},
    {kReject, 431, 319, 72, 24}, {kAccept, 327, 319, 72, 24}};
const Rect96 kAgreementOnly[] = {{kPanel, 115, 80, 400, 84}, {kContent, 107, 8, 400, 300}};
const Rect96 kInstallOnly[] = {{kPanel, 107, 224, 400, 84}, {kContent, 107, 8, 400, 216}};

void expectScaled(const std::map<int, ControlSeen>& seen, const Rect96* extra, int dpi, const std::string& page) {
    ASSERT_EQ(seen.size(), 12u) << page;
    std::vector<Rect96> all(std::begin(kOnBothPages), std::end(kOnBothPages));
    all.insert(all.end(), extra, extra + 2);
    for (const Rect96& r : all) {
        ASSERT_TRUE(seen.count(r.id)) << r.id;
        const ControlSeen& c = seen.at(r.id);
        EXPECT_EQ(c.left, mulDiv(r.left, dpi, 96)) << page << " " << r.id << " at " << dpi;
        EXPECT_EQ(c.top, mulDiv(r.top, dpi, 96)) << page << " " << r.id << " at " << dpi;
        EXPECT_EQ(c.width, mulDiv(r.width, dpi, 96)) << page << " " << r.id << " at " << dpi;
        EXPECT_EQ(c.height, mulDiv(r.height, dpi, 96)) << page << " " << r.id << " at " << dpi;
    }
}

TEST_F(HighDpiWindowOnWindows, EveryPlaceSizeAndFontIsScaledAndTheTextsFit) {
    const wine::Report at96 = driveAt(96);
    EXPECT_EQ(at96.first("outer"), "252 194 520 380") << at96.raw;
    const std::map<int, InkSeen> ink96 = inkOf(at96, "ink");
    // The labels and the two buttons without the focus, whose dotted frame
    // would count as text.
    ASSERT_EQ(ink96.size(), 4u) << at96.raw;
    for (int dpi : {144, 192}) {
        const wine::Report r = driveAt(dpi);
        ASSERT_EQ(r.first("dpi"), std::to_string(dpi)) << "Wine's display is not at " << dpi << "\n" << r.raw;
        const int width = mulDiv(520, dpi, 96), height = mulDiv(380, dpi, 96);
        // Centred; at 192 DPI the window is wider than this 1024-pixel screen,
        // and Windows (as Wine) clips a window to the largest size the
        // screen allows a frame, a few pixels short of 1040.
        std::istringstream outer(r.first("outer"));
        int left = 0, top = 0, outerWidth = 0, outerHeight = 0;
        outer >> left >> top >> outerWidth >> outerHeight;
        EXPECT_EQ(left, (1024 - width) / 2) << r.first("outer");
        EXPECT_EQ(top, (768 - height) / 2) << r.first("outer");
        EXPECT_EQ(outerHeight, height) << r.first("outer");
        if (width <= 1024) EXPECT_EQ(outerWidth, width) << r.first("outer");
        else EXPECT_GE(outerWidth, 1024) << r.first("outer");
        expectScaled(controlsOf(r, "agreement"), kAgreementOnly, dpi, "agreement");
        expectScaled(controlsOf(r, "install"), kInstallOnly, dpi, "install");
        // Each caption and label is drawn in a font made for the scale: its
        // text takes the 96-DPI room scaled (within the rounding of glyphs),
        // neither today's small text nor one cut off by its control.
        for (const auto& [id, seen] : inkOf(r, "ink")) {
            const InkSeen& base = ink96.at(id);
            ASSERT_GE(base.left, 0) << id << " shows no text at 96 DPI";
            ASSERT_GE(seen.left, 0) << id << " shows no text at " << dpi;
            EXPECT_NEAR(seen.inkWidth(), mulDiv(base.inkWidth(), dpi, 96), 3) << id << " at " << dpi;
            EXPECT_NEAR(seen.inkHeight(), mulDiv(base.inkHeight(), dpi, 96), 3) << id << " at " << dpi;
            EXPECT_LT(seen.right, seen.width) << id;
            EXPECT_LT(seen.bottom, seen.height) << id;
        }
        // The cover: at 144 the 1x stripes enlarged smoothly, at 192 the 3x
        // picture shrunk; never only the pictures' own colours in blocks.
        Pixels p = pixelsFrom(r.first("pixels"));
        ASSERT_EQ(p.width, mulDiv(94, dpi, 96)) << r.raw;
        ASSERT_EQ(p.height, mulDiv(300, dpi, 96));
        int black = 0, white = 0, grey = 0, green = 0, other = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const uint32_t c = p.at(x, y);
                const uint32_t rr = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
                if (c == 0) ++black;
                else if (c == 0xFFFFFF) ++white;
                else if (rr == g && g == b) ++grey;
                else if (c == 0x00C000) ++green;
                else ++other;
            }
        if (dpi == 144) {
            EXPECT_GT(grey, p.width * p.height / 3) << "black and white blended into greys";
            EXPECT_EQ(green + other, 0);
        } else {
            EXPECT_EQ(green, p.width * p.height) << "the 300 % picture, flat green wherever it is shrunk";
        }
        // The title bar's small icon: the image nearest the size wanted at
        // this scale (24 at 144: 16 and 32 lie as near, the larger wins; 32
        // at 192), never the 16-pixel one that 96 DPI shows.
        Pixels bar = pixelsFrom(r.first("titlebar"));
        int blue = 0, red = 0;
        for (int y = 0; y < bar.height; ++y)
            for (int x = 0; x < bar.width; ++x) {
                blue += bar.at(x, y) == 0x0000FF;
                red += bar.at(x, y) == 0xFF0000;
            }
        EXPECT_GT(blue, 0) << dpi;
        EXPECT_EQ(red, 0) << dpi;
    }
    // At 96 DPI the same installer shows the first cover pixel for pixel and
    // today's 16-pixel icon.
    Pixels p = pixelsFrom(at96.first("pixels"));
    ASSERT_EQ(p.width, 94);
    int wrong = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) wrong += p.at(x, y) != (x % 2 ? 0xFFFFFFu : 0u);
    EXPECT_EQ(wrong, 0);
    Pixels bar = pixelsFrom(at96.first("titlebar"));
    int red = 0;
    for (int y = 0; y < bar.height; ++y)
        for (int x = 0; x < bar.width; ++x) red += bar.at(x, y) == 0xFF0000;
    EXPECT_EQ(red, 16 * 16);
}

} // namespace
