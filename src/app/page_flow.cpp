#include "app/page_flow.h"

#include "install/startup.h"

namespace onesetup {

namespace {

constexpr int32_t kInstallPageContentHeight = 216;

// Where the page flow stands, read from the window: the accept button's
// caption, and on the install page whether it still takes presses (it is
// disabled for good when the run starts).
enum class Page { agreement, install, installing, unknown };

Page currentPage(InstallerWindow& w) {
    const Text caption = w.getText(Control::按钮接受);
    if (compareText(caption, Text(kCaptionAccept)) == 0) return Page::agreement;
    if (compareText(caption, Text(kCaptionInstall)) != 0) return Page::unknown;
    return w.isEnabled(Control::按钮接受) ? Page::install : Page::installing;
}

void fillAgreementPage(const InstallerParts& p, const Text& folder) {
    const InstallerConfig& config = p.state.config;
    p.window.setText(Control::编辑框路径, folder);
    p.window.setText(Control::window, config.agreementTitle);
    p.window.setText(Control::编辑框显示内容, config.agreementText);
    p.window.setWindowIcon(config.icon);
    p.window.setCoverPicture(config.cover);
}

// With a content box whose top is at 10, the panel lands at 10 + 216 = 226. The box is shortened
// first because the panel's position is read back from it.
void switchToInstallPage(const InstallerParts& p) {
    InstallerWindow& w = p.window;
    PlacementChange shorter;
    shorter.height = kInstallPageContentHeight;
    w.moveControl(Control::编辑框显示内容, shorter);

    // The panel takes the strip the content box gave up.
    Placement content = w.getPlacement(Control::编辑框显示内容);
    PlacementChange below;
    below.left = content.left;
    below.top = content.top + content.height;
    w.moveControl(Control::图片框选择目录, below);
    w.setVisible(Control::图片框选择目录, true);

    // This caption is what makes the next accept press install; left unchanged, that press would
    // switch pages again.
    w.setText(Control::按钮接受, Text(kCaptionInstall));
    w.setText(Control::按钮拒绝, Text(kCaptionCancel));
    w.setText(Control::window, p.state.config.installTitle);
    w.setText(Control::编辑框显示内容, p.state.config.installText);
}

void startInstallation(const InstallerParts& p) {
    // Disabled for good: the installation runs at most once per start.
    p.window.setEnabled(Control::按钮接受, false);
    // The window answers throughout the run: a folder picked now would show
    // a folder other than the one the files go to.
    p.window.setEnabled(Control::按钮浏览, false);
    // The run's status log is appended to this same box, so the install text is cleared first.
    p.window.setText(Control::编辑框显示内容, Text());
    Text folder = p.window.getText(Control::编辑框路径);
    p.installation.runInstallation(folder);
    // After a failed run the window stays with its log, and both buttons remain disabled.
    if (p.state.installOk == 1) p.installation.finishInstallation();
}

} // namespace

void onInstallerWindowCreated(const InstallerParts& p) {
    p.state.ownProcessId = p.window.ownerProcessId();
    ByteString payload = p.installerPayload ? p.installerPayload() : ByteString();
    // The configuration must be in the state before the folder is proposed, since the proposal is
    // given that state.
    if (!loadConfigAtStartup(p.state, p.platform, payload)) return;
    fillAgreementPage(p, p.installation.computeDefaultInstallFolder());
}

// A press reaches a handler however it was made, also from another program
// that posts a click or a Space to a button that is disabled or hidden: the
// handlers themselves refuse what the page flow does not allow (a second
// run inside the first, the folder dialog while the files are written).
void onAcceptClicked(const InstallerParts& p) {
    switch (currentPage(p.window)) {
    case Page::agreement: switchToInstallPage(p); break;
    case Page::install: startInstallation(p); break;
    case Page::installing:
    case Page::unknown: break;
    }
}

void onRejectClicked(const InstallerParts& p) { endProgram(p.platform, 0); }

void onBrowseClicked(const InstallerParts& p) {
    if (currentPage(p.window) != Page::install || !p.window.isEnabled(Control::按钮浏览)) return;
    Text folder = p.platform.browseForFolder(Text(kBrowsePrompt));
    if (!folder.empty()) p.window.setText(Control::编辑框路径, folder);
}

void onCoverReleased(const InstallerParts& p, int32_t, int32_t, int32_t) { p.window.openLinkPage(p.makerAddress); }

void onExtractionProgress(const InstallerParts& p, int32_t percent) { p.window.setProgress(percent); }

// Each handler holds its own copy of the parts, but the references inside still point to the
// caller's objects, which must outlive the handlers.
WindowHandlers pageFlowHandlers(const InstallerParts& p) {
    WindowHandlers h;
    h.created = [p] { onInstallerWindowCreated(p); };
    h.acceptClicked = [p] { onAcceptClicked(p); };
    h.rejectClicked = [p] { onRejectClicked(p); };
    h.browseClicked = [p] { onBrowseClicked(p); };
    h.coverReleased = [p](int32_t x, int32_t y, int32_t keys) { onCoverReleased(p, x, y, keys); };
    return h;
}

} // namespace onesetup
