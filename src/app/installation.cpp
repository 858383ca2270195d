#include "app/installation.h"

#include "archive/archive_extractor.h"
#include "install/install_folder_proposal.h"

namespace onesetup {

void WindowInstallationView::appendToStatusLog(const Text& text) {
    Text log = window_.getText(Control::编辑框显示内容);
    window_.setText(Control::编辑框显示内容, concatText({log, text}));
}

void WindowInstallationView::hideWindow() { window_.setVisible(Control::window, false); }

void WindowInstallationView::openLinkPage(const Text& address) { window_.openLinkPage(address); }

int32_t WindowInstallationView::extractToFolder(const Text& zipPath, const Text& targetFolder) {
    ProgressEvent event;
    event.componentPresent = [this] { return window_.controlPresent(Control::ZIP压缩); };
    event.windowExists = [this] { return window_.windowExists(); };
    event.handler = [this](int32_t percent) -> std::optional<int32_t> {
        if (onProgress_) onProgress_(percent);
        return std::nullopt;
    };
    return resultCode(ArchiveExtractor(files_, event).extractToFolder(zipPath, targetFolder));
}

Text Installation::computeDefaultInstallFolder() {
    return proposeInstallFolder({context_.state, context_.files, registry_, context_.system, lifecycle_});
}

void Installation::runInstallation(const Text& folder) { onesetup::runInstallation(context_, folder); }

void Installation::finishInstallation() { onesetup::finishInstallation(context_); }

} // namespace onesetup
