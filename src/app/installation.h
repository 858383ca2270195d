// The installation wired to the installer window: the steps the page flow
// calls, on the real logic, and the window seen as the installation's view.
#pragma once

#include "app/installation_steps.h"
#include "archive/archive_extractor.h"
#include "install/installation_run.h"
#include "platform/file_system.h"
#include "platform/install_platform.h"
#include "platform/lifecycle_platform.h"
#include "platform/registry.h"
#include "ui/installer_window.h"

#include <atomic>
#include <functional>

namespace onesetup {

// The status log is the content box; extraction runs through the window's
// archive component, whose progress events go to `onProgress`. Given a
// `worker`, the extraction runs on its thread while the window keeps
// answering, and the progress events reach `onProgress` on the window's
// thread; so does the archive's write (runWhileAnswering). A worker that
// answers from inside the work instead keeps it on the caller's thread and
// handles the window's events between its steps; an end asked for then
// waits until the work has stopped. Without one, everything runs on the
// caller's thread.
class WindowInstallationView : public InstallationView {
public:
    WindowInstallationView(InstallerWindow& window, FileSystem& files, std::function<void(int32_t)> onProgress,
                           InstallPlatform* worker = nullptr, ArchiveKind archiveKind = ArchiveKind::zip)
        : window_(window), files_(files), onProgress_(std::move(onProgress)), worker_(worker),
          archiveKind_(archiveKind) {}

    void appendToStatusLog(const Text& text) override;
    void hideWindow() override;
    void openLinkPage(const Text& address) override;
    int32_t extractToFolder(const Text& zipPath, const ByteString& archive, const Text& targetFolder) override;
    void runWhileAnswering(const StoppableWork& work) override;

private:
    void runWork(const BackgroundWork& work, const PostValue& receive, std::atomic<bool>& stop);

    InstallerWindow& window_;
    FileSystem& files_;
    std::function<void(int32_t)> onProgress_;
    InstallPlatform* worker_;
    ArchiveKind archiveKind_;
};

class Installation : public InstallationSteps {
public:
    Installation(const InstallationContext& context, RegistryAccess& registry, LifecyclePlatform& lifecycle)
        : context_(context), registry_(registry), lifecycle_(lifecycle) {
        context_.lifecycle = &lifecycle_;
    }

    Text computeDefaultInstallFolder() override;
    void runInstallation(const Text& folder) override;
    void finishInstallation() override;

private:
    InstallationContext context_;
    RegistryAccess& registry_;
    LifecyclePlatform& lifecycle_;
};

} // namespace onesetup
