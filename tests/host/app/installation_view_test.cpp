// The installer window seen as the installation's view: the status log is
// the content box, and extraction runs the archive engine with its progress
// reaching the page flow's handler.
#include "app/installation.h"

#include "archive_test_support.h"
#include "test_support.h"
#include "ui/recording_window.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

using namespace onesetup;
using namespace onesetup::test;

namespace {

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

    EXPECT_EQ(view.extractToFolder(zip, scratch.path("out")), 1);
    EXPECT_EQ(readLinuxFile(scratch.linux("out/App/a.txt")), "alpha");
    EXPECT_EQ(readLinuxFile(scratch.linux("out/App/b.txt")), std::string(5000, 'b'));
    EXPECT_EQ(percents, (std::vector<int32_t>{0, 33, 66, 100}));
}

} // namespace
