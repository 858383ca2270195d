// What an installation with `[uninstall] enabled` leaves besides the
// application's files: the uninstaller (the installer's own stub, started in
// uninstall mode by its options record), the record of what was installed,
// and the entry in Apps & Features. An upgrade over an earlier installation
// first removes what the earlier version installed and this one no longer
// has.
#pragma once

#include "install/install_record.h"
#include "install/installation_run.h"
#include "payload/pe_section.h"
#include "platform/lifecycle_platform.h"

#include <cstdint>

namespace onesetup {

// The application's files and folders in the archive, relative to its
// folder (the archive's top-level folder named like the software), and the
// bytes they take. Entries outside that folder are not the record's.
struct ArchiveContents {
    TextList files, folders;
    uint64_t bytes = 0;
};
ArchiveContents contentsOfArchive(const ByteString& zip, const Text& softwareName);

// Names compared as Windows compares them: ASCII letters in any case, the
// bytes of GBK characters as they are.
bool sameFileName(const Text& a, const Text& b);

// A whole file through the file system's handle calls (the record, the
// program's own image); empty when it cannot be read whole or holds 2 GiB
// or more.
ByteString readWholeFile(FileSystem& files, const Text& path);

// The stub the installer (or uninstaller) file at `path` was made from.
// Only the part before its payload is read: a payload of a gigabyte would
// not fit the address space of a 32-bit installer beside its own image.
StubCut stubOfInstallerFile(FileSystem& files, const Text& path);

// What `earlier` lists and `now` does not, removed: files, links, then the
// folders and Start menu folders that are then empty, innermost first. What
// a user added is not in either list and stays.
void removeDropped(FileSystem& files, LifecyclePlatform& lifecycle, const Text& appFolder, const InstallRecord& earlier,
                   const InstallRecord& now);

// The values of the uninstall entry, in the order they are written.
std::vector<RegistryValue> uninstallEntryValues(const InstallerState& state, const Text& appFolder, uint64_t bytes,
                                                const Text& today);

// Writes the uninstaller, the record and the entry. Silent like the
// shortcuts: false when a part of it failed, and the installation stands.
bool registerInstallation(const InstallationContext& c, LifecyclePlatform& lifecycle);

// The folder holding an earlier installation of this application made with
// the uninstall option, from the quoted UninstallString of its entry: the
// current user's entry first, then the machine's; elevated, the machine's
// alone, since the user's entry is theirs to write and an elevated run
// would install into the folder it names (and act on the record there).
// Empty when none is found or its folder is gone.
Text earlierRegisteredFolder(const Text& softwareName, bool elevated, FileSystem& files, LifecyclePlatform& lifecycle);

} // namespace onesetup
