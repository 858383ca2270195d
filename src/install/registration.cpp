#include "install/registration.h"

#include "archive/archive_paths.h"
#include "archive/raw_inflate.h"
#include "archive/zip_listing.h"
#include "base/gbk.h"
#include "payload/installer_options.h"
#include "payload/pe_section.h"

#include <algorithm>

namespace onesetup {

namespace {


// Folds only single-byte A to Z. The second byte of a GBK character can have the same values, and
// changing it would make another character. The length stays the same, which contentsOfArchive
// needs for its prefix cut.
std::string foldedName(const Text& t) {
    std::string s = t.str();
    for (std::size_t i = 0; i < s.size(); i += gbkCharacterLength(s, i))
        if (gbkCharacterLength(s, i) == 1 && s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
    return s;
}

bool listed(const TextList& list, const Text& name) {
    for (const Text& t : list)
        if (sameFileName(t, name)) return true;
    return false;
}

// A byte-wise replace is enough here: '/' is 0x2F, and second bytes of GBK characters start at
// 0x40.
Text withBackslashes(const Text& t) {
    std::string s = t.str();
    std::replace(s.begin(), s.end(), '/', '\\');
    return Text(s);
}


Text withoutTrailingBackslash(const Text& folder) {
    return endsWithBackslash(folder) ? leftText(folder, textLength(folder) - 1) : folder;
}

// An upgrade finds the Start menu folders the earlier installation made
// already there and makes none itself: they stay this installation's to
// remove while a shortcut of it lies inside them.
TextList keptStartMenuFolders(const InstallRecord& earlier, const InstallRecord& now) {
    TextList kept;
    // A folder holds a link when the link's path is longer and begins with the folder's path,
    // which ends in a backslash: "...\\Programs\\Tools\\" holds "...\\Programs\\Tools\\App.lnk".
    for (const Text& folder : earlier.startMenuFolders) {
        bool holdsLink = false;
        for (const Text& link : now.links)
            holdsLink = holdsLink || (textLength(link) > textLength(folder) &&
                                      sameFileName(leftText(link, textLength(folder)), folder));
        if (holdsLink && !listed(now.startMenuFolders, folder)) kept.push_back(folder);
    }
    // The folders made now follow the earlier ones, since a level found in place lies above those
    // made below it. This keeps the list outermost first, as removeDropped expects when it walks
    // it backwards.
    for (const Text& folder : now.startMenuFolders) kept.push_back(folder);
    return kept;
}

} // namespace

namespace {

// The file's first `size` bytes; empty when they cannot all be read.
ByteString readStart(FileSystem& files, FileHandle f, int64_t size) {
    std::string data;
    if (size > 0 && size < (int64_t(1) << 31)) {
        data.resize(static_cast<std::size_t>(size));
        int64_t at = 0;
        // One read may bring fewer bytes than asked for, so reading goes on until all are there. A
        // file that ends early gives an empty result, not a partial one.
        while (at < size) {
            int32_t n = files.readAt(f, at, &data[static_cast<std::size_t>(at)], static_cast<int32_t>(size - at));
            if (n <= 0) break;
            at += n;
        }
        if (at != size) data.clear();
    }
    return ByteString::adopt(std::move(data));
}

constexpr int64_t kHeadersRead = 4096;

} // namespace

ByteString readWholeFile(FileSystem& files, const Text& path) {
    FileHandle f = files.openForReading(path);
    if (!f.valid()) return {};
    ByteString data = readWholeOpenFile(files, f);
    files.closeFile(f);
    return data;
}

ByteString readWholeOpenFile(FileSystem& files, FileHandle file) {
    return file.valid() ? readStart(files, file, files.fileSize(file)) : ByteString();
}

StubCut stubOfInstallerFile(FileSystem& files, FileHandle f) {
    StubCut refused;
    refused.error = "the installer's file cannot be read";
    if (!f.valid()) return refused;
    const int64_t size = files.fileSize(f);
    ByteString head = readStart(files, f, std::min(size, kHeadersRead));
    const uint32_t length = stubPartLength(head);
    ByteString stub;
    const bool inHead = length <= static_cast<uint64_t>(head.size());
    if (length > 0 && length <= size) stub = inHead ? ByteString::copyOf(head.data(), length) : readStart(files, f, length);
    return stub.empty() ? refused : stubOfInstaller(stub);
}

InstallerOptions uninstallerOptionsOf(const InstallerOptions& installer) {
    InstallerOptions o = installer;
    o.uninstallerImage = ByteString();
    o.extraCovers.clear();
    o.uninstallerMode = true;
    o.uninstallerFolder = Text();
    o.uninstallerQuiet = false;
    o.uninstallerCaller = Text();
    return o;
}

ByteString uninstallerImageOf(const ByteString& stub, const InstallerOptions& installer) {
    EmbedPlan image = planEmbedding(stub, ByteString(), writeOptionsRecord(optionEntries(uninstallerOptionsOf(installer))));
    return image.error.empty() ? concatBytes({image.head, image.payload, image.tail}) : ByteString();
}

bool needsOwnImage(const InstallerOptions& o) { return o.uninstallerMode; }

ByteString uninstallerToWrite(const InstallerState& state) {
    const ByteString& carried = state.options.uninstallerImage;
    if (carried.empty()) return ByteString();
    const int64_t size = packedUninstallerSize(carried);
    return inflateWhole(carried.slice(4, carried.size() - 4), size);
}

bool sameFileName(const Text& a, const Text& b) { return foldedName(a) == foldedName(b); }

// Lists what lies below the archive's top folder named after the software, relative to that
// folder. For "App", the entry "App/bin/x.dll" becomes "bin\\x.dll" and the folder "App/bin/"
// becomes "bin". The entry "App/" itself and anything outside it are left out, also from the byte
// count.
ArchiveContents contentsOfArchive(const ByteString& zip, const Text& softwareName) {
    ArchiveContents c;
    const std::string top = foldedName(softwareName) + "\\";
    for (const ZipListing& e : listZipEntries(zip)) {
        std::string name = withBackslashes(e.name).str();
        if (foldedName(Text(name.substr(0, std::min(name.size(), top.size())))) != top) continue;
        Text relative(name.substr(top.size()));
        if (e.folder && endsWithBackslash(relative)) relative = leftText(relative, textLength(relative) - 1);
        if (relative.empty() || !staysInsideFolder(relative)) continue;
        (e.folder ? c.folders : c.files).push_back(relative);
        c.bytes += e.uncompressedSize;
    }
    return c;
}

void removeDropped(FileSystem& files, RemovalGuard& guard, const Text& appFolder, const InstallRecord& earlier,
                   const InstallRecord& now) {
    for (const Text& f : earlier.files) {
        const Text path = concatText({appFolder, f});
        if (!listed(now.files, f) && reachedDirectly(guard, appFolder, path)) files.deleteFile(path);
    }
    for (const Text& l : earlier.links)
        if (!listed(now.links, l)) removeListedLink(guard, files, l);
    // Longest first: a folder's sub-folders go before it.
    TextList folders;
    for (const Text& f : earlier.folders)
        if (!listed(now.folders, f)) folders.push_back(f);
    std::sort(folders.begin(), folders.end(), [](const Text& a, const Text& b) { return a.length() > b.length(); });
    for (const Text& f : folders) {
        const Text path = concatText({appFolder, f});
        if (reachedDirectly(guard, appFolder, path)) guard.lifecycle.removeFolder(path);
    }
    for (auto it = earlier.startMenuFolders.rbegin(); it != earlier.startMenuFolders.rend(); ++it)
        if (!listed(now.startMenuFolders, *it)) removeListedStartMenuFolder(guard, *it);
}

bool prepareApplicationFolder(const InstallationContext& c) {
    if (!c.lifecycle || !c.state.options.uninstall || !c.system.isElevated()) return true;
    LifecyclePlatform& lifecycle = *c.lifecycle;
    const Text& name = c.state.config.softwareName;
    const Text appFolder = concatText({c.state.installFolder, name});
    if (lifecycle.isReparsePoint(appFolder)) return false;
    if (!c.files.pathExists(appFolder)) {
        // Below Program Files the extraction makes it, and it inherits
        // Program Files' own DACL; elsewhere it would inherit the drive's,
        // which often lets every user change it.
        if (!rootHolding(lifecycle.programFilesFolders(), appFolder).empty()) return true;
        return lifecycle.createProtectedFolder(appFolder);
    }
    // Once the folder is protected, a record that others could rewrite
    // until now would look sound: it goes first.
    const Text record = concatText({appFolder, "\\", kInstallRecordFileName});
    const bool folderSound = onlyAdministratorsWrite(lifecycle, appFolder);
    if ((!folderSound || !onlyAdministratorsWrite(lifecycle, record)) && c.files.deleteFile(record) != 1 &&
        c.files.pathExists(record))
        return false;
    if (!folderSound && !lifecycle.protectFolder(appFolder)) return false;
    const Text inside = concatText({appFolder, "\\"});
    const ArchiveContents contents = contentsOfArchive(c.state.config.archive, name);
    for (const TextList* list : {&contents.folders, &contents.files})
        for (const Text& path : *list)
            if (lifecycle.isReparsePoint(concatText({inside, path}))) return false;
    return true;
}

// Values with empty text are left out instead of being written empty.
std::vector<RegistryValue> uninstallEntryValues(const InstallerState& state, const Text& appFolder, uint64_t bytes,
                                                const Text& today) {
    const InstallerOptions& o = state.options;
    const InstallerConfig& config = state.config;
    const Text uninstaller = concatText({"\"", appFolder, kUninstallerFileName, "\""});
    ShortcutFields program = settleShortcutFields(config.desktopShortcut, config.softwareName);
    std::vector<RegistryValue> v;
    auto text = [&](const char* name, const Text& value) {
        if (!value.empty()) v.push_back({Text(name), value, 0, false});
    };
    auto number = [&](const char* name, uint32_t value) { v.push_back({Text(name), Text(), value, true}); };
    text("DisplayName", o.uninstallDisplayName.empty() ? config.softwareName : o.uninstallDisplayName);
    text("DisplayVersion", o.uninstallDisplayVersion);
    text("Publisher", o.uninstallPublisher);
    text("HelpLink", o.uninstallHelpLink);
    // The shortcut's target is relative to the install folder, not to the application folder:
    // "D:\\Apps\\" and the default target give "D:\\Apps\\App\\App.exe".
    text("DisplayIcon", concatText({state.installFolder, program.target}));
    text("InstallLocation", withoutTrailingBackslash(appFolder));
    text("UninstallString", uninstaller);
    // Only an uninstaller that reads /S may be named quiet: a deployment
    // tool running it would otherwise wait on its question.
    if (o.unattendedAllowed) text("QuietUninstallString", concatText({uninstaller, " /S"}));
    // Rounded up to whole KiB, so 1025 bytes count as 2, and capped at what the 32-bit value can
    // hold.
    const uint64_t kib = (bytes + 1023) / 1024;
    number("EstimatedSize", kib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kib));
    text("InstallDate", today);
    number("NoModify", 1);
    number("NoRepair", 1);
    return v;
}

bool registerInstallation(const InstallationContext& c, LifecyclePlatform& lifecycle) {
    const InstallerState& state = c.state;
    const Text& name = state.config.softwareName;
    const Text appFolder = concatText({state.installFolder, name, "\\"});
    const ArchiveContents contents = contentsOfArchive(state.config.archive, name);

    InstallRecord record;
    record.softwareName = name;
    record.scope = c.system.isElevated() ? RegistryScope::machine : RegistryScope::user;
    record.processesToEnd = state.config.processesToEnd;
    record.folders = contents.folders;
    record.files = contents.files;
    record.files.push_back(kUninstallerFileName);
    // A link saved without a desktop folder lies beside the installer under
    // a relative name: no record may name it, or the uninstaller would
    // refuse the whole record.
    for (const Text& link : state.linksMade)
        if (isPlainFullPath(link)) record.links.push_back(link);
    for (const Text& folder : state.startMenuFoldersMade)
        if (isPlainFullPath(folder)) record.startMenuFolders.push_back(folder);

    const Text recordPath = concatText({appFolder, kInstallRecordFileName});
    RemovalGuard guard = removalGuardOf(c.system, lifecycle);
    // An elevated run takes the earlier record's word only where no one but
    // an administrator could have written it.
    const bool earlierTrusted = !guard.elevated || (onlyAdministratorsWrite(lifecycle, withoutTrailingBackslash(appFolder)) &&
                                                    onlyAdministratorsWrite(lifecycle, recordPath));
    InstallRecordRead earlier = readInstallRecord(earlierTrusted ? readWholeFile(c.files, recordPath) : ByteString());
    if (earlier.sound && sameFileName(earlier.record.softwareName, name)) {
        record.startMenuFolders = keptStartMenuFolders(earlier.record, record);
        removeDropped(c.files, guard, appFolder, earlier.record, record);
    }

    const ByteString uninstaller = uninstallerToWrite(state);
    if (uninstaller.empty()) return false;
    const Text uninstallerPath = concatText({appFolder, kUninstallerFileName});
    // A file written over keeps its DACL: an elevated run writes both anew,
    // so that they take the application folder's, and gives up where an
    // earlier one cannot go.
    if (guard.elevated)
        for (const Text& path : {uninstallerPath, recordPath})
            if (c.files.deleteFile(path) != 1 && c.files.pathExists(path)) return false;
    if (c.files.writeFile(uninstallerPath, {uninstaller}) != 1) return false;
    if (c.files.writeFile(recordPath, {writeInstallRecord(record)}) != 1) return false;

    const uint64_t bytes = contents.bytes + static_cast<uint64_t>(uninstaller.size());
    return lifecycle.writeUninstallEntry(record.scope, name,
                                         uninstallEntryValues(state, appFolder, bytes, lifecycle.todayAsDigits()));
}

Text earlierRegisteredFolder(const Text& softwareName, bool elevated, FileSystem& files, LifecyclePlatform& lifecycle) {
    const Text tail = concatText({"\\", softwareName, "\\", kUninstallerFileName, "\""});
    for (RegistryScope scope : {RegistryScope::user, RegistryScope::machine}) {
        if (elevated && scope == RegistryScope::user) continue;
        Text command = lifecycle.readUninstallValue(scope, softwareName, "UninstallString");
        // "\"<parent>\\<name>\\uninstall.exe\"", as registerInstallation wrote it.
        if (command.at(1) != '"' || textLength(command) <= textLength(tail) + 1) continue;
        if (!sameFileName(rightText(command, textLength(tail)), tail)) continue;
        Text parent = midText(command, 2, textLength(command) - textLength(tail) - 1);
        if (!isPlainFullPath(concatText({parent, "\\x"}))) continue;
        parent = concatText({parent, "\\"});
        if (files.fileExists(concatText({parent, softwareName}))) return parent;
    }
    return Text();
}

} // namespace onesetup
