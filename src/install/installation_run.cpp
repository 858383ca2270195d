#include "install/installation_run.h"

#include "archive/archive_paths.h"
#include "archive/installable_name.h"
#include "install/program_command.h"
#include "install/registration.h"

namespace onesetup {

namespace {

const char* const kLinePreparing = "正在准备安装。。。";
const char* const kLineWriting = "正在提取文件。。。";
const char* const kLineExtracting = "正在解压文件。。。";
const char* const kLineExtracted = "正在解压完毕！";
const char* const kLineExtractFailed = "正在解压文件失败！错误代码：";
const char* const kLineWriteFailed = "正在提取文件失败！";
const char* const kAdviceRights = "可能没有相应系统权限！";
const char* const kAdviceRunAsAdmin = "请尝试 [以管理员身份运行] 安装：";
const char* const kAdviceCancel = "点击 [取消] 退出本次安装。";
const char* const kLineShortcut = "正在创建桌面快捷方式图标！";
const char* const kLineLaunching = "安装成功！正在打开软件主程序！";

const char* const kArchiveFileSuffix = "安装包文件.zip";
const char* const kShortcutDescriptionSuffix = " - 桌面快捷图标";

constexpr int32_t kLinePause = 10;
constexpr int32_t kPauseBeforeWriting = 3000;
constexpr int32_t kPauseBeforeEnd = 1000;

Text withTrailingBackslash(const Text& folder) {
    // Byte-wise on purpose, as installers of this kind have always read it: a trail byte 0x5C ends it in "\\".
    if (compareText(rightText(folder, 1), "\\") == 0) return folder;
    return concatText({folder, "\\"});
}

// Missing and empty fields alike take the default.
Text fieldOr(const TextList& fields, std::size_t index, const Text& fallback) {
    if (index >= fields.size() || fields[index].empty()) return fallback;
    return fields[index];
}

// The pauses that let a person read the log line by line (and let the
// window answer meanwhile); a run without a window has neither.
void pauseForReader(const InstallationContext& c, int32_t milliseconds) {
    if (c.mode.pausesForReader) c.system.delayWithEvents(milliseconds);
}

FileTest fileTestOf(FileSystem& files) {
    return [&files](const Text& path) { return files.isFile(path); };
}

// Saving a link loads the shell's code and, under Wine, starts its menu
// builder: a second or more the first time, during which the window keeps
// answering; a program that ends meanwhile waits for the save.
bool saveShortcut(const InstallationContext& c, const ShortcutRequest& shortcut) {
    bool saved = false;
    c.view.runWhileAnswering([&](const std::function<bool()>&) { saved = c.system.createShortcut(shortcut); });
    return saved;
}

void createDesktopShortcut(const InstallationContext& c) {
    const InstallerConfig& config = c.state.config;
    ShortcutFields fields = settleShortcutFields(config.desktopShortcut, config.softwareName);
    ShortcutRequest shortcut;
    shortcut.linkPath = concatText({c.system.getDesktopFolder(), fields.name, ".lnk"});
    // The target is a path, never a command line: a blank in it is part of
    // a name ("App Config.exe"), so it is joined as written.
    shortcut.target = concatText({c.state.installFolder, fields.target});
    shortcut.description = fields.description;
    if (saveShortcut(c, shortcut)) c.state.linksMade.push_back(shortcut.linkPath);
}

// The folder below Programs that the Start menu shortcut goes in, each
// missing level made and noted; empty when it cannot be had. A folder that
// would lie outside Programs is not made at all.
Text startMenuLinkFolder(const InstallationContext& c, const Text& programs) {
    const Text& sub = c.state.options.startMenuFolder;
    if (sub.empty()) return programs;
    if (!checkInstallableName(sub).ok()) return Text();
    Text folder = programs;
    for (const Text& level : pathLevels(sub)) {
        folder = concatText({folder, level, "\\"});
        if (c.files.pathExists(folder)) continue;
        if (!c.files.createFolder(folder)) return Text();
        c.state.startMenuFoldersMade.push_back(folder);
    }
    return folder;
}

// The desktop shortcut's twin in the Start menu: all users' Programs when
// the installer is elevated, the user's own otherwise. Skipped silently
// when it cannot be made, as the desktop one is.
void createStartMenuShortcut(const InstallationContext& c) {
    if (!c.state.options.startMenu) return;
    Text programs = c.system.getProgramsFolder(c.system.isElevated());
    if (programs.empty()) return;
    Text folder = startMenuLinkFolder(c, programs);
    if (folder.empty()) return;
    const InstallerConfig& config = c.state.config;
    ShortcutFields fields = settleShortcutFields(config.desktopShortcut, config.softwareName);
    ShortcutRequest shortcut;
    shortcut.linkPath = concatText({folder, fields.name, ".lnk"});
    shortcut.target = concatText({c.state.installFolder, fields.target});
    shortcut.description = fields.description;
    if (saveShortcut(c, shortcut)) c.state.linksMade.push_back(shortcut.linkPath);
}

void startProgram(InstallPlatform& system, const Text& installFolder, const ProgramCommand& command) {
    const bool elevated = system.isElevated();
    const Text commandLine = quotedCommandLine(installFolder, command);
    const bool started =
        elevated && system.runProgramAsDesktopUser(concatText({installFolder, command.program}), command.arguments);
    const bool startedUnelevated = elevated && !started && system.runProgramUnelevated(commandLine);
    if (programStartRoute(elevated, started, startedUnelevated) == ProgramStartRoute::plain)
        system.runProgram(commandLine);
}

void startInstalledProgram(const InstallationContext& c) {
    ProgramCommand command =
        resolveProgramCommand(c.state.installFolder, c.state.config.runAfterInstall, fileTestOf(c.files));
    // Without a program the command line would be the bare folder, which
    // starts nothing anyway.
    if (command.program.empty()) return;
    startProgram(c.system, c.state.installFolder, command);
}

} // namespace

// An elevated installer would hand its rights on to the program it starts,
// which then cannot take files dragged from Explorer and keeps its settings
// under the wrong account, and in front of a standard user for whom an
// administrator typed the password it would be an administrator's program:
// the desktop shell starts it as the user instead, or, where the shell
// cannot (Explorer ended), a token that is not elevated. Only where
// neither can be had does the program start the plain way.
ProgramStartRoute programStartRoute(bool elevated, bool desktopRouteStarted, bool unelevatedTokenStarted) {
    if (!elevated) return ProgramStartRoute::plain;
    if (desktopRouteStarted) return ProgramStartRoute::desktopShell;
    return unelevatedTokenStarted ? ProgramStartRoute::unelevatedToken : ProgramStartRoute::plain;
}

void appendStatusLine(const InstallationContext& c, const Text& line) {
    c.view.appendToStatusLog(concatText({line, "\r\n\r\n"}));
    pauseForReader(c, kLinePause);
}

int32_t endListedProcesses(const InstallationContext& c, const Text& processesToEnd) {
    std::vector<ProcessEntry> snapshot = c.system.listProcesses();
    int32_t ended = 0;
    for (const Text& name : splitText(processesToEnd, ",")) {
        for (const ProcessEntry& process : snapshot) {
            if (compareText(process.exeFile, name) != 0) continue;
            if (process.processId == c.state.ownProcessId) continue;
            if (c.system.killProcess(process.processId)) ++ended;
        }
    }
    return ended;
}

void appendAdviceBlock(const InstallationContext& c) {
    appendStatusLine(c, kAdviceRights);
    appendStatusLine(c, concatText({kAdviceRunAsAdmin, c.state.config.errorHelpPage}));
    appendStatusLine(c, kAdviceCancel);
    c.view.openLinkPage(c.state.config.errorHelpPage);
}

void installArchive(const InstallationContext& c, const Text& folder) {
    InstallerState& state = c.state;
    state.installFolder = withTrailingBackslash(folder);
    Text zipPath = concatText({state.installFolder, state.config.softwareName, kArchiveFileSuffix});
    // An elevated installation that leaves an uninstaller first makes its
    // folder one that only administrators can change; where it cannot, it
    // fails as a write does, before anything is written.
    if (!prepareApplicationFolder(c)) {
        state.installOk = 0;
        appendStatusLine(c, kLineWriteFailed);
        appendAdviceBlock(c);
        return;
    }

    // The archive is a view into the program image: it goes to the file
    // straight from there, while the window keeps answering. The file is
    // held from its creation to its deletion, so that nobody can change or
    // swap it, and the extraction reads the same verified bytes instead of
    // the file. Until it is deleted below, whatever ends the program (the
    // window closed or cancelled during the write or in one of the pauses)
    // stops the write and deletes it as well; a write that fails leaves it
    // as far as it got.
    FileSystem& files = c.files;
    HeldFile archive;
    archive.path = zipPath;
    const ShutdownStepId removeArchive = addShutdownStep([&files, &archive] { files.deleteHeldFile(archive); });
    c.view.runWhileAnswering([&](const std::function<bool()>& stopped) {
        archive = files.writeHeldFile(zipPath, state.config.archive, stopped);
    });
    int written = archive.written;
    state.installOk = written;
    if (written != 1) {
        dropShutdownStep(removeArchive);
        files.releaseHeldFile(archive);
        appendStatusLine(c, kLineWriteFailed);
        appendAdviceBlock(c);
        return;
    }

    appendStatusLine(c, kLineWriting);
    appendStatusLine(c, kLineExtracting);
    state.installOk = 0;
    int32_t extracted = c.view.extractToFolder(zipPath, state.config.archive, state.installFolder);
    state.installOk = extracted == 1 ? 1 : 0;
    if (extracted == 1) {
        appendStatusLine(c, kLineExtracted);
    } else {
        appendStatusLine(c, concatText({kLineExtractFailed, numberToText(extracted)}));
        appendAdviceBlock(c);
    }
    // Deleting a file of a gigabyte or more takes the file system a second
    // or more; the window keeps answering meanwhile.
    dropShutdownStep(removeArchive);
    c.view.runWhileAnswering([&files, &archive](const std::function<bool()>&) { files.deleteHeldFile(archive); });
}

void runInstallation(const InstallationContext& c, const Text& folder) {
    appendStatusLine(c, kLinePreparing);
    const int32_t ended = endListedProcesses(c, c.state.config.processesToEnd);
    // Windows ends a process after TerminateProcess has returned, and until
    // then its files stay open: a run without a reader still waits when it
    // has ended one, or it would fail on a file of the program it ended.
    if (c.mode.pausesForReader || ended > 0) c.system.delayWithEvents(kPauseBeforeWriting);
    installArchive(c, folder);
}

ShortcutFields settleShortcutFields(const Text& desktopShortcut, const Text& softwareName) {
    TextList fields = splitText(desktopShortcut, "|");
    ShortcutFields settled;
    settled.target = fieldOr(fields, 0, concatText({softwareName, "\\", softwareName, ".exe"}));
    settled.name = fieldOr(fields, 1, softwareName);
    settled.description = fieldOr(fields, 2, concatText({softwareName, kShortcutDescriptionSuffix}));
    return settled;
}

void finishInstallation(const InstallationContext& c) {
    appendStatusLine(c, kLineShortcut);
    createDesktopShortcut(c);
    createStartMenuShortcut(c);
    if (c.state.options.uninstall && c.lifecycle) registerInstallation(c, *c.lifecycle);
    appendStatusLine(c, kLineLaunching);
    c.view.hideWindow();
    // Windows creates the process and waits for it to take input (up to a
    // second) meanwhile: the window keeps answering.
    if (c.mode.startProgram)
        c.view.runWhileAnswering([&c](const std::function<bool()>&) { startInstalledProgram(c); });
    pauseForReader(c, kPauseBeforeEnd);
    endProgram(c.platform, 0);
}

} // namespace onesetup
