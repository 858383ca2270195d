#include "install/uninstall.h"

#include "archive/archive_paths.h"
#include "install/command_line.h"
#include "install/installation_in_progress.h"
#include "install/registration.h"
#include "install/trusted_places.h"
#include "payload/installer_options.h"
#include "payload/pe_section.h"

#include <algorithm>

namespace onesetup {

namespace {

const char* const kCaptionSuffix = " 卸载";
const char* const kQuestionStart = "确定要从这台电脑上完全移除 ";
const char* const kQuestionEnd = " 及其所有组件吗？";
const char* const kDoneEnd = " 已从这台电脑上移除。";
const char* const kRecordRefused = "卸载信息已损坏或不存在，没有删除任何文件。\r\n";
const char* const kInUse = "以下文件正在使用，未能删除：\r\n";
const char* const kInUseLater = "\r\n关闭使用它们的程序后，请手动删除。";
const char* const kCopyPrefix = "onesetup-uninstall-";

constexpr int32_t kSelfWaitSteps = 100;
constexpr int32_t kSelfWaitPause = 100;
constexpr int32_t kPauseAfterEnding = 500;

Text displayNameOf(const UninstallContext& c, const InstallRecord& record) {
    return c.state.options.uninstallDisplayName.empty() ? record.softwareName : c.state.options.uninstallDisplayName;
}

Text captionOf(const UninstallContext& c, const InstallRecord& record) {
    return concatText({displayNameOf(c, record), kCaptionSuffix});
}

// The folder part of a path, with its trailing "\\".
Text folderOf(const Text& path) {
    int32_t slash = findTextReverse(path, "\\");
    return slash > 0 ? leftText(path, slash) : Text();
}

void finish(const UninstallContext& c, int32_t code) { endProgram(c.platform, code); }
void finish(const UninstallContext& c, UninstallExitCode code) { finish(c, exitCodeNumber(code)); }

UninstallExitCode codeOf(const RemovalOutcome& outcome) {
    return outcome.notRemoved.empty() ? UninstallExitCode::removed : UninstallExitCode::notAllRemoved;
}

// A process id as the options carry it; 0 for anything but plain digits.
uint32_t processIdOf(const Text& digits) {
    uint64_t id = 0;
    for (char ch : digits.str()) {
        if (ch < '0' || ch > '9' || id > 0xFFFFFFFFu / 10) return 0;
        id = id * 10 + static_cast<uint64_t>(ch - '0');
    }
    return id > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(id);
}

void endListed(const UninstallContext& c, const Text& names) {
    if (names.empty()) return;
    const uint32_t own = c.lifecycle.ownProcessId();
    bool ended = false;
    std::vector<ProcessEntry> snapshot = c.system.listProcesses();
    for (const Text& name : splitText(names, ","))
        for (const ProcessEntry& p : snapshot)
            if (compareText(p.exeFile, name) == 0 && p.processId != own) ended = c.system.killProcess(p.processId) || ended;
    // A process that was told to end lets go of its files a moment later.
    if (ended) c.system.delayWithEvents(kPauseAfterEnding);
}

// The uninstaller's own file is still held by the first process for a
// moment after it handed over.
bool deleteWaiting(const UninstallContext& c, const Text& path, bool wait) {
    for (int32_t i = 0;; ++i) {
        if (c.files.deleteFile(path) == 1 || !c.files.pathExists(path)) return true;
        if (!wait || i >= kSelfWaitSteps) return false;
        c.system.delayWithEvents(kSelfWaitPause);
    }
}

InstallRecordRead recordIn(const UninstallContext& c, const Text& appFolder) {
    return readInstallRecord(readWholeFile(c.files, concatText({appFolder, kInstallRecordFileName})));
}

// An elevated uninstaller acts as an administrator on what the record names:
// the folder, the record and (started from there) its own file must be
// beyond a standard user's reach, or the record is not this installation's
// word. Without elevation it acts with the user's own rights.
bool writtenByAdministrators(const UninstallContext& c, const Text& appFolder, bool isCopy) {
    if (!c.system.isElevated()) return true;
    const Text folder = leftText(appFolder, textLength(appFolder) - 1);
    if (!onlyAdministratorsWrite(c.lifecycle, folder)) return false;
    if (!onlyAdministratorsWrite(c.lifecycle, concatText({appFolder, kInstallRecordFileName}))) return false;
    return isCopy || onlyAdministratorsWrite(c.lifecycle, c.lifecycle.ownExecutablePath());
}

void refuseRecord(const UninstallContext& c, const InstallRecordRead& read, bool quiet) {
    if (!quiet)
        c.platform.showMessageBox(concatText({kRecordRefused, Text(read.error)}), Text("卸载"), kMbOk | kMbIconError);
    finish(c, UninstallExitCode::recordRefused);
}

void report(const UninstallContext& c, const InstallRecord& record, const RemovalOutcome& outcome) {
    const Text caption = captionOf(c, record);
    if (outcome.notRemoved.empty()) {
        Text done = c.state.options.uninstallDoneText;
        if (done.empty()) done = concatText({displayNameOf(c, record), kDoneEnd});
        c.platform.showMessageBox(done, caption, kMbOk | kMbIconInformation);
        return;
    }
    Text text = kInUse;
    for (const Text& path : outcome.notRemoved) text = concatText({text, path, "\r\n"});
    c.platform.showMessageBox(concatText({text, kInUseLater}), caption, kMbOk | kMbIconWarning);
}

bool askedYes(const UninstallContext& c, const InstallRecord& record) {
    Text question = c.state.options.uninstallConfirmText;
    if (question.empty()) question = concatText({kQuestionStart, displayNameOf(c, record), kQuestionEnd});
    return c.platform.showMessageBox(question, captionOf(c, record), kMbYesNo | kMbIconQuestion) == kIdYes;
}

// The temporary copy: this program's stub with options that name the
// application folder (and, for a silent run, that it is quiet and which
// process waits for it). Empty when it could not be written.
Text writeCopy(const UninstallContext& c, const Text& appFolder, bool quiet) {
    const Text temp = c.lifecycle.temporaryFolder();
    if (temp.empty()) return Text();
    StubCut stub = stubOfInstallerFile(c.files, c.lifecycle.ownExecutablePath());
    if (!stub.error.empty()) return Text();
    const Text ownId = numberToText(static_cast<int32_t>(c.lifecycle.ownProcessId()));
    InstallerOptions options = c.state.options;
    options.uninstallerMode = true;
    options.uninstallerFolder = appFolder;
    options.uninstallerQuiet = quiet;
    if (quiet) options.uninstallerCaller = ownId;
    EmbedPlan image = planEmbedding(stub.stub, ByteString(), writeOptionsRecord(optionEntries(options)));
    if (!image.error.empty()) return Text();
    const Text copy = concatText({temp, kCopyPrefix, ownId, ".exe"});
    return c.files.writeFile(copy, {image.head, image.payload, image.tail}) == 1 ? copy : Text();
}

// False when the copy could not be written or started.
bool handOverToCopy(const UninstallContext& c, const Text& appFolder) {
    const Text copy = writeCopy(c, appFolder, false);
    if (copy.empty()) return false;
    if (c.system.runProgram(concatText({"\"", copy, "\""}))) return true;
    c.files.deleteFile(copy);
    return false;
}

// The copy's exit code, which it normally hands this process by ending it
// before it deletes this process's file; -1 when it could not be started.
int64_t handOverAndAwait(const UninstallContext& c, const Text& appFolder) {
    const Text copy = writeCopy(c, appFolder, true);
    if (copy.empty()) return -1;
    const int64_t code = c.lifecycle.runAndAwaitExit(concatText({"\"", copy, "\""}));
    if (code < 0) c.files.deleteFile(copy);
    return code;
}

// The silent uninstaller that started this copy ends with the outcome so
// far, which lets go of its file. Only that uninstaller: an id the options
// name that now belongs to another program is left alone.
void releaseCaller(const UninstallContext& c, const RemovalOutcome& soFar) {
    const uint32_t caller = processIdOf(c.state.options.uninstallerCaller);
    if (caller == 0) return;
    for (const ProcessEntry& p : c.system.listProcesses())
        if (p.processId == caller && sameFileName(p.exeFile, kUninstallerFileName))
            c.lifecycle.endProcessWithCode(caller, exitCodeNumber(codeOf(soFar)));
}

} // namespace

RemovalOutcome removeInstallation(const UninstallContext& c, const Text& appFolder, const InstallRecord& record,
                                  bool awaitUninstaller, const std::function<void(const RemovalOutcome&)>& beforeOwnFile) {
    RemovalOutcome outcome;
    endListed(c, record.processesToEnd);
    RemovalGuard guard = removalGuardOf(c.system, c.lifecycle);
    bool ownFileListed = false;
    for (const Text& file : record.files) {
        if (sameFileName(file, kUninstallerFileName)) {
            ownFileListed = true;
            continue;
        }
        const Text path = concatText({appFolder, file});
        if (!reachedDirectly(guard, appFolder, path)) continue;
        if (c.files.pathExists(path) && !deleteWaiting(c, path, false)) outcome.notRemoved.push_back(path);
    }
    // Shortcuts only where the installer puts them, whatever the record says.
    for (const Text& link : record.links) removeListedLink(guard, c.files, link);
    TextList folders = record.folders;
    std::sort(folders.begin(), folders.end(), [](const Text& a, const Text& b) { return a.length() > b.length(); });
    for (const Text& folder : folders) {
        const Text path = concatText({appFolder, folder});
        if (reachedDirectly(guard, appFolder, path)) c.lifecycle.removeFolder(path);
    }
    for (auto it = record.startMenuFolders.rbegin(); it != record.startMenuFolders.rend(); ++it)
        removeListedStartMenuFolder(guard, *it);

    // Another installation of the same name elsewhere keeps its entry.
    const Text ours = concatText({"\"", appFolder, kUninstallerFileName, "\""});
    Text named = c.lifecycle.readUninstallValue(record.scope, record.softwareName, "UninstallString");
    if (sameFileName(named, ours)) outcome.entryRemoved = c.lifecycle.deleteUninstallEntry(record.scope, record.softwareName);

    if (beforeOwnFile) beforeOwnFile(outcome);
    const Text ownFile = concatText({appFolder, kUninstallerFileName});
    const bool direct = reachedDirectly(guard, appFolder, ownFile);
    if (direct && ownFileListed && c.files.pathExists(ownFile) && !deleteWaiting(c, ownFile, awaitUninstaller))
        outcome.notRemoved.push_back(ownFile);
    if (direct) c.files.deleteFile(concatText({appFolder, kInstallRecordFileName}));
    c.lifecycle.removeFolder(leftText(appFolder, textLength(appFolder) - 1));
    return outcome;
}

// The application's mark, held while anything is removed. The first
// process claims it before its question. A silent one waits for its copy and
// holds the mark for it; a windowed one ends once the copy is started, so
// the copy claims the mark itself, trying for a while as the first process
// lets go of it.
bool claimedForRemoval(const UninstallContext& c, const InstallRecord& record, bool isCopy, bool quiet) {
    if (!c.mutex || (isCopy && quiet)) return true;
    for (int32_t i = 0;; ++i) {
        if (c.mutex->claim(record.softwareName) != MutexClaim::taken) return true;
        if (!isCopy || i >= kSelfWaitSteps) return false;
        c.system.delayWithEvents(kSelfWaitPause);
    }
}

void runUninstaller(const UninstallContext& c) {
    const InstallerOptions& o = c.state.options;
    const Text handedFolder = o.uninstallerFolder;
    const bool isCopy = !handedFolder.empty();
    bool quiet = isCopy && o.uninstallerQuiet;
    // Without the publisher's permission the command line is never read.
    if (!isCopy && o.unattendedAllowed) {
        ParsedCommandLine parsed = parseUninstallerCommandLine(c.commandLine);
        if (!parsed.ok()) return finish(c, UninstallExitCode::badCommandLine);
        quiet = parsed.switches.silent;
    }
    const Text appFolder = isCopy ? handedFolder : folderOf(c.lifecycle.ownExecutablePath());
    InstallRecordRead read = recordIn(c, appFolder);
    if (read.sound && !writtenByAdministrators(c, appFolder, isCopy)) {
        read = InstallRecordRead();
        read.error = "the uninstall record or the uninstaller could have been written by a non-administrator";
    }
    if (!read.sound) return refuseRecord(c, read, quiet);
    if (!claimedForRemoval(c, read.record, isCopy, quiet)) {
        if (!quiet)
            c.platform.showMessageBox(installationInProgressMessage(displayNameOf(c, read.record)),
                                      captionOf(c, read.record), kMbOk | kMbIconInformation);
        return finish(c, UninstallExitCode::uninstallInProgress);
    }
    if (!isCopy) {
        if (!quiet && !askedYes(c, read.record)) return finish(c, UninstallExitCode::cancelled);
        if (quiet) {
            const int64_t code = handOverAndAwait(c, appFolder);
            if (code >= 0) return finish(c, static_cast<int32_t>(code));
        } else if (handOverToCopy(c, appFolder)) {
            return finish(c, UninstallExitCode::removed);
        }
    }
    RemovalOutcome outcome = removeInstallation(c, appFolder, read.record, isCopy,
                                                [&c](const RemovalOutcome& soFar) { releaseCaller(c, soFar); });
    // The temporary copy, or an uninstaller that could not hand over, goes
    // when Windows next starts, where it may.
    c.lifecycle.deleteAtRestart(c.lifecycle.ownExecutablePath());
    if (!quiet) report(c, read.record, outcome);
    finish(c, codeOf(outcome));
}

} // namespace onesetup
