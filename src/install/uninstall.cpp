#include "install/uninstall.h"

#include "archive/archive_paths.h"
#include "install/command_line.h"
#include "install/installation_in_progress.h"
#include "install/registration.h"
#include "install/trusted_places.h"
#include "payload/installer_options.h"
#include "payload/pe_section.h"

#include <algorithm>
#include <cstring>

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

// The temporary copy: this uninstaller's own file, as it was opened at
// start, alone in a new private folder of the temporary folder. Empty when
// it could not be written.
struct Copy {
    Text folder, path;
};

Copy writeCopy(const UninstallContext& c) {
    const ByteString own = readWholeOpenFile(c.files, c.lifecycle.ownImage());
    const Text temp = c.lifecycle.temporaryFolder();
    if (own.empty() || temp.empty()) return {};
    const Text folder = c.lifecycle.makePrivateFolder(temp, kCopyPrefix);
    if (folder.empty()) return {};
    const Text path = concatText({folder, kUninstallerFileName});
    if (c.lifecycle.writeNewFile(path, own)) return {folder, path};
    c.lifecycle.removeFolder(folder);
    return {};
}

void dropCopy(const UninstallContext& c, const Copy& copy) {
    c.files.deleteFile(copy.path);
    c.lifecycle.removeFolder(copy.folder);
}

// Starts the copy while a handle that denies writing holds its file, once
// the bytes behind that handle are the ones written: what runs is what was
// copied. `start` gets the command line; its result is returned, or -1 when
// the copy was not started.
template <typename Start>
int64_t startCopy(const UninstallContext& c, const Copy& copy, const Text& appFolder, bool quiet, Start start) {
    if (copy.path.empty()) return -1;
    const FileHandle held = c.files.openForReading(copy.path);
    const ByteString there = held.valid() ? readWholeOpenFile(c.files, held) : ByteString();
    const ByteString own = readWholeOpenFile(c.files, c.lifecycle.ownImage());
    const bool same = !there.empty() && there.size() == own.size() &&
                      std::memcmp(there.data(), own.data(), static_cast<std::size_t>(own.size())) == 0;
    const Text line = concatText({"\"", copy.path, "\" ",
                                  handoverArguments(appFolder, quiet, quiet ? c.lifecycle.ownProcessId() : 0)});
    const int64_t result = same ? start(line) : -1;
    if (held.valid()) c.files.closeFile(held);
    if (result < 0) dropCopy(c, copy);
    return result;
}

// False when the copy could not be written or started.
bool handOverToCopy(const UninstallContext& c, const Text& appFolder) {
    return startCopy(c, writeCopy(c), appFolder, false,
                     [&c](const Text& line) { return c.system.runProgram(line) ? int64_t(0) : int64_t(-1); }) >= 0;
}

// The copy's exit code, which it normally hands this process by ending it
// before it deletes this process's file; -1 when it could not be started.
int64_t handOverAndAwait(const UninstallContext& c, const Text& appFolder) {
    return startCopy(c, writeCopy(c), appFolder, true,
                     [&c](const Text& line) { return c.lifecycle.runAndAwaitExit(line); });
}

// Whether this program is a copy that an uninstaller made: its file is the
// uninstaller's name alone in a private folder of ours, directly in the
// temporary folder. Only then are the handover's arguments taken: the
// signed uninstaller started elsewhere with them is an uninstaller like
// any other.
bool runsAsCopy(const UninstallContext& c) {
    const Text own = c.lifecycle.ownExecutablePath();
    const Text folder = folderOf(own);
    const Text temp = c.lifecycle.temporaryFolder();
    if (folder.empty() || temp.empty() || !sameFileName(rightText(own, textLength(own) - textLength(folder)), kUninstallerFileName))
        return false;
    const Text name = midText(folder, textLength(temp) + 1, textLength(folder) - textLength(temp) - 1);
    return textLength(folder) > textLength(temp) && sameFileName(leftText(folder, textLength(temp)), temp) &&
           findText(name, "\\") < 0 && textLength(name) > textLength(Text(kCopyPrefix)) &&
           sameFileName(leftText(name, textLength(Text(kCopyPrefix))), Text(kCopyPrefix)) &&
           c.lifecycle.isPrivateFolder(folder);
}

// The silent uninstaller that started this copy ends with the outcome so
// far, which lets go of its file. Only that uninstaller: an id that now
// belongs to another program is left alone.
void releaseCaller(const UninstallContext& c, uint32_t caller, const RemovalOutcome& soFar) {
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
    HandoverLine handover = parseHandoverLine(c.commandLine);
    const bool isCopy = handover.given && runsAsCopy(c);
    bool quiet = isCopy && handover.quiet;
    // Without the publisher's permission the command line is never read.
    if (!isCopy && o.unattendedAllowed) {
        ParsedCommandLine parsed = parseUninstallerCommandLine(c.commandLine);
        if (!parsed.ok()) return finish(c, UninstallExitCode::badCommandLine);
        quiet = parsed.switches.silent;
    }
    const Text appFolder = isCopy ? handover.appFolder : folderOf(c.lifecycle.ownExecutablePath());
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
    const uint32_t caller = isCopy ? handover.caller : 0;
    RemovalOutcome outcome = removeInstallation(c, appFolder, read.record, isCopy,
                                                [&c, caller](const RemovalOutcome& soFar) { releaseCaller(c, caller, soFar); });
    // The temporary copy and its folder, or an uninstaller that could not
    // hand over, go when Windows next starts, where it may.
    const Text own = c.lifecycle.ownExecutablePath();
    c.lifecycle.deleteAtRestart(own);
    if (isCopy) c.lifecycle.deleteAtRestart(leftText(folderOf(own), textLength(folderOf(own)) - 1));
    if (!quiet) report(c, read.record, outcome);
    finish(c, codeOf(outcome));
}

} // namespace onesetup
