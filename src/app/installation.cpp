#include "app/installation.h"

#include "archive/archive_beside_file.h"
#include "archive/archive_extractor.h"
#include "install/install_folder_proposal.h"

#include <atomic>

namespace onesetup {

namespace {

// The work's question whether to stop, asked between its small steps: also
// the moment for a window that answers from inside the work to do so. Once
// the stop is asked for, nothing more is handled.
bool stopAsked(const std::atomic<bool>& stop, InstallPlatform* worker) {
    if (stop.load()) return true;
    if (worker) worker->answerMeanwhile();
    return stop.load();
}

} // namespace

void WindowInstallationView::appendToStatusLog(const Text& text) {
    Text log = window_.getText(Control::编辑框显示内容);
    window_.setText(Control::编辑框显示内容, concatText({log, text}));
}

void WindowInstallationView::hideWindow() { window_.setVisible(Control::window, false); }

void WindowInstallationView::openLinkPage(const Text& address) { window_.openLinkPage(address); }

int32_t WindowInstallationView::extractToFolder(const Text& zipPath, const ByteString& archive,
                                                const Text& targetFolder) {
    // The only flag two threads share: set on the window's thread, read by
    // the extraction before each entry. The window's two questions are
    // asked from the extraction's thread, which Windows allows for both.
    std::atomic<bool> cancelled{false};
    InstallPlatform* worker = worker_;
    ProgressEvent event;
    event.componentPresent = [this] { return window_.controlPresent(Control::ZIP压缩); };
    event.windowExists = [this] { return window_.windowExists(); };
    event.cancelled = [&cancelled, worker] { return stopAsked(cancelled, worker); };
    int32_t result = 0;
    const BackgroundWork extract = [&](const PostValue& post) {
        // The page flow's handler gives no answer, so handing the percentage
        // on without waiting for it changes nothing for the extraction. A
        // percentage equal to the one before it would move nothing: with
        // thousands of entries most are, and the window's thread, which
        // draws each, would fall behind the extraction and answer late.
        int32_t lastPosted = -1;
        event.handler = [&post, &lastPosted](int32_t percent) -> std::optional<int32_t> {
            if (percent != lastPosted) post(percent);
            lastPosted = percent;
            return std::nullopt;
        };
        ArchiveBesideFile files(files_, zipPath, archive);
        result = resultCode(ArchiveExtractor(files, event, archiveKind_).extractToFolder(zipPath, targetFolder));
    };
    const PostValue moveProgress = [this](int32_t percent) {
        if (onProgress_) onProgress_(percent);
    };

    // A cancel, or the window closed, ends the program from a handler while
    // the extraction works: the file at hand is given up and deleted within
    // a piece of its data, the extraction stops, and only then does the
    // program go on to delete the archive and end.
    const ShutdownStepId stopExtraction = addShutdownStep([&cancelled, worker] {
        cancelled = true;
        if (worker) worker->awaitWork();
    });
    runWork(extract, moveProgress, cancelled);
    dropShutdownStep(stopExtraction);
    return result;
}

void WindowInstallationView::runWhileAnswering(const StoppableWork& work) {
    // As the extraction: a program that ends meanwhile tells the work to
    // stop and waits for it, which the work's own answer keeps short.
    std::atomic<bool> stopped{false};
    InstallPlatform* worker = worker_;
    const ShutdownStepId stopWork = addShutdownStep([&stopped, worker] {
        stopped = true;
        if (worker) worker->awaitWork();
    });
    const std::function<bool()> asked = [&stopped, worker] { return stopAsked(stopped, worker); };
    const BackgroundWork background = [&work, &asked](const PostValue&) { work(asked); };
    const PostValue nothing = [](int32_t) {};
    runWork(background, nothing, stopped);
    dropShutdownStep(stopWork);
}

// Where the work runs on the window's thread and the window answers from
// inside it, a handler that ends the program meanwhile only tells the work
// to stop; the end follows once the work has returned (runDeferringEnd).
void WindowInstallationView::runWork(const BackgroundWork& work, const PostValue& receive, std::atomic<bool>& stop) {
    if (!worker_) return work(receive);
    if (!worker_->answersFromInsideWork()) return worker_->runWithEvents(work, receive);
    InstallPlatform* worker = worker_;
    runDeferringEnd([&] { worker->runWithEvents(work, receive); }, [&stop] { stop = true; });
}

Text Installation::computeDefaultInstallFolder() {
    return proposeInstallFolder({context_.state, context_.files, registry_, context_.system, lifecycle_});
}

void Installation::runInstallation(const Text& folder) { onesetup::runInstallation(context_, folder); }

void Installation::finishInstallation() { onesetup::finishInstallation(context_); }

} // namespace onesetup
