// The unattended route: an installer whose publisher allows unattended runs
// reads its command line before any window exists, and with /S installs
// without one. The run is the window's installation run, with the status
// log going to the /LOG= file, without the pauses meant for a reader, and
// with an exit code (install/exit_code.h) for every end.
#pragma once

#include "archive/archive_extractor.h"
#include "install/command_line.h"
#include "install/installation_run.h"
#include "install/installer_state.h"
#include "platform/file_system.h"
#include "platform/install_platform.h"
#include "platform/lifecycle_platform.h"
#include "platform/log_file.h"
#include "platform/platform.h"
#include "platform/registry.h"

#include <functional>

namespace onesetup {

// The status log is the log file, when there is one; extraction is the
// same engine as the window's, without a progress bar to move. There is no
// window to hide and nobody to read a help page, so nothing opens: the
// advice line that names the page is in the log.
class LogFileInstallationView : public InstallationView {
public:
    LogFileInstallationView(LogFile* log, FileSystem& files, ArchiveKind archiveKind = ArchiveKind::zip)
        : log_(log), files_(files), archiveKind_(archiveKind) {}

    void appendToStatusLog(const Text& text) override;
    void hideWindow() override {}
    void openLinkPage(const Text&) override {}
    int32_t extractToFolder(const Text& zipPath, const ByteString& archive, const Text& targetFolder) override;

    // Whether the run got as far as the extraction: what tells a folder that
    // took no archive from an extraction that failed.
    bool extractionStarted() const { return extractionStarted_; }

private:
    LogFile* log_;
    FileSystem& files_;
    ArchiveKind archiveKind_;
    bool extractionStarted_ = false;
};

// Everything the unattended route reaches.
struct SilentParts {
    InstallerState& state;  // options read, ownProcessId set
    PlatformServices& platform;
    FileSystem& files;
    InstallPlatform& system;
    RegistryAccess& registry;
    LogFile& log;
    std::function<ByteString()> installerPayload;
    // The Start menu folder, the registration and the uninstaller need it;
    // without it the run is the plain installation.
    LifecyclePlatform* lifecycle = nullptr;
};

// Decides, before any window exists, whether this start is the window's.
// Without the publisher's permission the command line is not read at all
// and the answer is always yes. With it, a refused command line ends the
// program with its exit code, and /S runs the silent installation, which
// ends the program too. False is only ever returned where ending the
// program returns (test fakes) or for the window.
bool startsWithWindow(const SilentParts& parts, const Text& commandLine);

// The silent installation for these switches: log file, payload, folder
// (the /D= folder, created with its parents, or the folder the window would
// have proposed), the installation run, the finishing steps, exit code.
void runSilentInstallation(const SilentParts& parts, const CommandLineSwitches& switches);

} // namespace onesetup
