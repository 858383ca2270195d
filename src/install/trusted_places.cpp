#include "install/trusted_places.h"

#include "archive/archive_paths.h"
#include "install/registration.h"

namespace onesetup {

namespace {

const char kAdministrators[] = "S-1-5-32-544";
const char kSystem[] = "S-1-5-18";
const char kTrustedInstaller[] = "S-1-5-80-956008885-3418522649-1831038044-1851839593-2256867844";
// Stands for whoever creates a child; it grants nobody on the object itself.
const char kCreatorOwner[] = "S-1-3-0";

// The rights that change what a file holds or who may change it; reading,
// executing and the attributes are left to anyone.
constexpr uint32_t kWriteData = 0x0002;       // FILE_WRITE_DATA, FILE_ADD_FILE
constexpr uint32_t kAppendData = 0x0004;      // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
constexpr uint32_t kWriteEa = 0x0010;         // FILE_WRITE_EA
constexpr uint32_t kDeleteChild = 0x0040;     // FILE_DELETE_CHILD
constexpr uint32_t kDelete = 0x00010000;      // DELETE
constexpr uint32_t kWriteDac = 0x00040000;    // WRITE_DAC
constexpr uint32_t kWriteOwner = 0x00080000;  // WRITE_OWNER
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kWriting =
    kWriteData | kAppendData | kWriteEa | kDeleteChild | kDelete | kWriteDac | kWriteOwner | kGenericAll | kGenericWrite;

bool trustedPrincipal(const Text& sid, const Text& ownUserSid) {
    for (const char* trusted : {kAdministrators, kSystem, kTrustedInstaller})
        if (compareText(sid, trusted) == 0) return true;
    return !ownUserSid.empty() && compareText(sid, ownUserSid) == 0;
}

Text withoutTrailingBackslash(const Text& folder) {
    return endsWithBackslash(folder) ? leftText(folder, textLength(folder) - 1) : folder;
}

// Asks the system once per folder of a removal. A record lists the files
// of one folder together, so the folder last found is looked at first.
bool soundFolder(RemovalGuard& guard, const Text& folder) {
    for (auto it = guard.soundFolders.rbegin(); it != guard.soundFolders.rend(); ++it)
        if (sameFileName(*it, folder)) return true;
    if (guard.lifecycle.isReparsePoint(folder)) return false;
    guard.soundFolders.push_back(folder);
    return true;
}

} // namespace

RemovalRoots removalRootsOf(InstallPlatform& system) {
    const Text allUsers = system.getProgramsFolder(true), own = system.getProgramsFolder(false);
    return {{system.getDesktopFolder(), allUsers, own}, {allUsers, own}};
}

Text rootHolding(const TextList& roots, const Text& path) {
    for (const Text& root : roots)
        if (!root.empty() && textLength(path) > textLength(root) &&
            sameFileName(leftText(path, textLength(root)), root))
            return root;
    return Text();
}

RemovalGuard removalGuardOf(InstallPlatform& system, LifecyclePlatform& lifecycle) {
    return RemovalGuard{lifecycle, removalRootsOf(system), system.isElevated(), {}};
}

bool reachedDirectly(RemovalGuard& guard, const Text& root, const Text& path) {
    if (!guard.elevated) return true;
    if (!soundFolder(guard, withoutTrailingBackslash(root))) return false;
    const Text below = rightText(path, textLength(path) - textLength(root));
    // The last part is what is deleted or removed: a reparse point there
    // goes itself, and what it points to stays.
    for (int32_t at = findText(below, "\\"); at > 0; at = findText(below, "\\", at + 1)) {
        if (!soundFolder(guard, concatText({root, leftText(below, at - 1)}))) return false;
    }
    return true;
}

bool removeListedLink(RemovalGuard& guard, FileSystem& files, const Text& link) {
    const Text root = rootHolding(guard.roots.linkRoots, link);
    if (root.empty() || !reachedDirectly(guard, root, link) || !files.pathExists(link)) return false;
    return files.deleteFile(link) == 1;
}

bool removeListedStartMenuFolder(RemovalGuard& guard, const Text& folder) {
    const Text root = rootHolding(guard.roots.startMenuRoots, folder);
    if (root.empty() || !reachedDirectly(guard, root, withoutTrailingBackslash(folder))) return false;
    return guard.lifecycle.removeFolder(folder);
}

bool onlyAdministratorsWrite(const FileSecurity& security, const Text& ownUserSid) {
    if (!security.known || security.nullDacl || !trustedPrincipal(security.owner, ownUserSid)) return false;
    for (const AccessEntry& e : security.entries) {
        if (!e.allows || compareText(e.sid, kCreatorOwner) == 0) continue;
        // Entries for children count too: what this run writes inside
        // inherits them.
        if ((e.mask & kWriting) != 0 && !trustedPrincipal(e.sid, ownUserSid)) return false;
    }
    return true;
}

bool onlyAdministratorsWrite(LifecyclePlatform& lifecycle, const Text& path) {
    return onlyAdministratorsWrite(lifecycle.securityOf(path), lifecycle.ownUserSid());
}

void guardElevatedLifecycleRun(const InstallerOptions& options, InstallPlatform& system, LifecyclePlatform& lifecycle) {
    if (options.uninstall && system.isElevated()) lifecycle.trustOnlyAdministratorsRedirections();
}

} // namespace onesetup
