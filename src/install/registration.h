// What an installation with `[uninstall] enabled` leaves besides the
// application's files: the uninstaller (the installer's own stub, started in
// uninstall mode by its options record), the record of what was installed,
// and the entry in Apps & Features. An upgrade over an earlier installation
// first removes what the earlier version installed and this one no longer
// has.
#pragma once

#include "install/install_record.h"
#include "install/installation_run.h"
#include "install/trusted_places.h"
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

// The same for a file already open, which stays open.
ByteString readWholeOpenFile(FileSystem& files, FileHandle file);

// The stub the open installer (or uninstaller) file was made from. Only the
// part before its payload is read: a payload of a gigabyte would not fit
// the address space of a 32-bit installer beside its own image.
StubCut stubOfInstallerFile(FileSystem& files, FileHandle file);

// The options an uninstaller made from an installer with `installer`
// carries: the same, marked as the uninstaller, without the uninstaller's
// own image and the covers it never shows.
InstallerOptions uninstallerOptionsOf(const InstallerOptions& installer);
// The uninstaller's file: the stub with those options and no payload.
// Empty when the stub takes no more sections.
ByteString uninstallerImageOf(const ByteString& stub, const InstallerOptions& installer);

// Whether the program reads its own file later, which it then opens at
// start (LifecyclePlatform::ownImage): an uninstaller, which copies itself.
bool needsOwnImage(const InstallerOptions& options);

// The bytes an installation writes as its uninstaller: the image the
// installer carries under its record's digest (and its signature), inflated.
// Empty when it carries none or the image is not whole: the installer's own
// file is never read to make one, so nothing put at its name, or written
// into it, can become the uninstaller.
ByteString uninstallerToWrite(const InstallerState& state);

// What `earlier` lists and `now` does not, removed: files, links, then the
// folders and Start menu folders that are then empty, innermost first. What
// a user added is not in either list and stays. Links and Start menu
// folders go only where the uninstaller would take them, and nothing is
// reached through a reparse point where the guard says so.
void removeDropped(FileSystem& files, RemovalGuard& guard, const Text& appFolder, const InstallRecord& earlier,
                   const InstallRecord& now);

// Before an elevated run of an installer with the uninstall option writes
// anything: the application folder (the install folder's `name` folder)
// made, outside Program Files, with a DACL that leaves writing to
// administrators; an existing one that others could write given that DACL;
// none of it, nor any path of the archive in it, a reparse point. False
// when the folder cannot be had on those terms: the run then writes nothing.
// Any other run is left as it is.
bool prepareApplicationFolder(const InstallationContext& c);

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
