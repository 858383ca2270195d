#include "install/uninstall.h"

#include "archive/archive_paths.h"
#include "install/registration.h"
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

bool startsWithFolder(const Text& path, const Text& folder) {
    return !folder.empty() && textLength(path) > textLength(folder) &&
           sameFileName(leftText(path, textLength(folder)), folder);
}

bool insideAny(const Text& path, const TextList& roots) {
    for (const Text& root : roots)
        if (startsWithFolder(path, root)) return true;
    return false;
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

void refuseRecord(const UninstallContext& c, const InstallRecordRead& read) {
    c.platform.showMessageBox(concatText({kRecordRefused, Text(read.error)}), Text("卸载"), kMbOk | kMbIconError);
    finish(c, kUninstallRecordRefused);
}

void report(const UninstallContext& c, const InstallRecord& record, const RemovalOutcome& outcome) {
    const Text caption = captionOf(c, record);
    if (outcome.notRemoved.empty()) {
        Text done = c.state.options.uninstallDoneText;
        if (done.empty()) done = concatText({displayNameOf(c, record), kDoneEnd});
        c.platform.showMessageBox(done, caption, kMbOk | kMbIconInformation);
        finish(c, kUninstallDone);
        return;
    }
    Text text = kInUse;
    for (const Text& path : outcome.notRemoved) text = concatText({text, path, "\r\n"});
    c.platform.showMessageBox(concatText({text, kInUseLater}), caption, kMbOk | kMbIconWarning);
    finish(c, kUninstallIncomplete);
}

// The temporary copy: this program's stub with options that name the
// application folder. False when it could not be written or started.
bool handOverToCopy(const UninstallContext& c, const Text& appFolder) {
    const Text temp = c.lifecycle.temporaryFolder();
    if (temp.empty()) return false;
    StubCut stub = stubOfInstaller(readWholeFile(c.files, c.lifecycle.ownExecutablePath()));
    if (!stub.error.empty()) return false;
    InstallerOptions options = c.state.options;
    options.uninstallerMode = true;
    options.uninstallerFolder = appFolder;
    EmbedPlan image = planEmbedding(stub.stub, ByteString(), writeOptionsRecord(optionEntries(options)));
    if (!image.error.empty()) return false;
    const Text copy = concatText({temp, kCopyPrefix, numberToText(static_cast<int32_t>(c.lifecycle.ownProcessId())), ".exe"});
    if (c.files.writeFile(copy, {image.head, image.payload, image.tail}) != 1) return false;
    if (c.system.runProgram(concatText({"\"", copy, "\""}))) return true;
    c.files.deleteFile(copy);
    return false;
}

} // namespace

RemovalOutcome removeInstallation(const UninstallContext& c, const Text& appFolder, const InstallRecord& record,
                                  bool awaitUninstaller) {
    RemovalOutcome outcome;
    endListed(c, record.processesToEnd);
    for (const Text& file : record.files) {
        const Text path = concatText({appFolder, file});
        if (!c.files.pathExists(path)) continue;
        if (deleteWaiting(c, path, awaitUninstaller && sameFileName(file, kUninstallerFileName))) continue;
        outcome.notRemoved.push_back(path);
    }
    // Shortcuts only where the installer puts them, whatever the record says.
    TextList linkRoots = {c.system.getDesktopFolder(), c.system.getProgramsFolder(true), c.system.getProgramsFolder(false)};
    for (const Text& link : record.links)
        if (insideAny(link, linkRoots) && c.files.pathExists(link)) c.files.deleteFile(link);
    TextList folders = record.folders;
    std::sort(folders.begin(), folders.end(), [](const Text& a, const Text& b) { return a.length() > b.length(); });
    for (const Text& folder : folders) c.lifecycle.removeFolder(concatText({appFolder, folder}));
    const TextList programsRoots = {linkRoots[1], linkRoots[2]};
    for (auto it = record.startMenuFolders.rbegin(); it != record.startMenuFolders.rend(); ++it)
        if (insideAny(*it, programsRoots)) c.lifecycle.removeFolder(*it);
    c.files.deleteFile(concatText({appFolder, kInstallRecordFileName}));
    c.lifecycle.removeFolder(leftText(appFolder, textLength(appFolder) - 1));

    // Another installation of the same name elsewhere keeps its entry.
    const Text ours = concatText({"\"", appFolder, kUninstallerFileName, "\""});
    Text named = c.lifecycle.readUninstallValue(record.scope, record.softwareName, "UninstallString");
    if (sameFileName(named, ours)) outcome.entryRemoved = c.lifecycle.deleteUninstallEntry(record.scope, record.softwareName);
    return outcome;
}

void runUninstaller(const UninstallContext& c) {
    const Text handedFolder = c.state.options.uninstallerFolder;
    const Text appFolder = handedFolder.empty() ? folderOf(c.lifecycle.ownExecutablePath()) : handedFolder;
    InstallRecordRead read = recordIn(c, appFolder);
    if (!read.sound) {
        refuseRecord(c, read);
        return;
    }
    if (handedFolder.empty()) {
        Text question = c.state.options.uninstallConfirmText;
        if (question.empty()) question = concatText({kQuestionStart, displayNameOf(c, read.record), kQuestionEnd});
        if (c.platform.showMessageBox(question, captionOf(c, read.record), kMbYesNo | kMbIconQuestion) != kIdYes) {
            finish(c, kUninstallCancelled);
            return;
        }
        if (handOverToCopy(c, appFolder)) {
            finish(c, kUninstallDone);
            return;
        }
    }
    RemovalOutcome outcome = removeInstallation(c, appFolder, read.record, !handedFolder.empty());
    // The temporary copy, or an uninstaller that could not hand over, goes
    // when Windows next starts, where it may.
    c.lifecycle.deleteAtRestart(c.lifecycle.ownExecutablePath());
    report(c, read.record, outcome);
}

} // namespace onesetup
