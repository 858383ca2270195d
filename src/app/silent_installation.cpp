#include "app/silent_installation.h"

#include "archive/archive_beside_file.h"
#include "archive/archive_extractor.h"
#include "archive/archive_paths.h"
#include "install/default_install_folder.h"
#include "install/install_folder_proposal.h"
#include "install/exit_code.h"

namespace onesetup {

namespace {

void endWith(const SilentParts& p, SilentExitCode code) { endProgram(p.platform, exitCodeNumber(code)); }

} // namespace

void LogFileInstallationView::appendToStatusLog(const Text& text) {
    if (log_) log_->append(text);
}

int32_t LogFileInstallationView::extractToFolder(const Text& zipPath, const ByteString& archive,
                                                 const Text& targetFolder) {
    extractionStarted_ = true;
    ArchiveBesideFile files(files_, zipPath, archive);
    return resultCode(ArchiveExtractor(files, ProgressEvent{}, archiveKind_).extractToFolder(zipPath, targetFolder));
}

bool startsWithWindow(const SilentParts& p, const Text& commandLine) {
    if (!p.state.options.unattendedAllowed) return true;
    ParsedCommandLine parsed = parseCommandLine(commandLine);
    if (!parsed.ok()) {
        endWith(p, SilentExitCode::badCommandLine);
        return false;
    }
    if (!parsed.switches.silent) return true;
    runSilentInstallation(p, parsed.switches);
    return false;
}

void runSilentInstallation(const SilentParts& p, const CommandLineSwitches& switches) {
    const bool logged = !switches.logFile.empty();
    if (logged && !p.log.create(switches.logFile)) return endWith(p, SilentExitCode::logNotWritable);
    LogFileInstallationView view(logged ? &p.log : nullptr, p.files,
                                 p.state.options.solidArchive ? ArchiveKind::solid : ArchiveKind::zip);

    // The message the window's start would show in its box.
    ConfigLoad load = loadInstallerConfig(p.installerPayload ? p.installerPayload() : ByteString());
    if (load.verdict != PayloadVerdict::sound) {
        view.appendToStatusLog(concatText({refusalMessage(load, p.platform.ownExecutableName()), "\r\n\r\n"}));
        return endWith(p, SilentExitCode::damagedInstaller);
    }
    p.state.config = load.config;

    Text folder = switches.folder;
    // The folder the window would have proposed.
    if (folder.empty())
        folder = p.lifecycle ? proposeInstallFolder({p.state, p.files, p.registry, p.system, *p.lifecycle})
                             : computeDefaultInstallFolder(p.state.config.softwareName, p.files, p.registry);
    // Nobody is there to pick an existing folder: the run's archive write
    // needs the folder, so it is made here. When it cannot be, the write
    // fails and the log says so as the window's would.
    createFolderPath(p.files, folder);

    RunMode mode;
    mode.pausesForReader = false;
    mode.startProgram = switches.run;
    InstallationContext context{p.state, view, p.platform, p.files, p.system, mode, p.lifecycle};
    runInstallation(context, folder);
    if (p.state.installOk == 1) return finishInstallation(context);  // ends with 0, installed
    endWith(p, view.extractionStarted() ? SilentExitCode::extractionFailed : SilentExitCode::folderNotWritable);
}

} // namespace onesetup
