// The operating-system operations that only the lifecycle options need: the
// per-user programs folder, the uninstall entry in the registry, the
// installer's own file, folders removed again, and the clock. An installer
// whose settings name none of those options never calls them.
#pragma once

#include "base/text.h"
#include "platform/file_system.h"

#include <cstdint>
#include <vector>

namespace onesetup {

// The key below which every uninstall entry lies, followed by the entry's
// name; deployment tools' detection rules name it too.
inline constexpr char kUninstallKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Where an uninstall entry lives: below HKLM in the 64-bit view (an
// elevated installation for the machine) or below HKCU (the user's own).
enum class RegistryScope { machine, user };

// One value of an uninstall entry: a text (REG_SZ) or a number (REG_DWORD).
struct RegistryValue {
    Text name;
    Text text;  // GBK
    uint32_t number = 0;
    bool isNumber = false;
};

// One entry of a file's or folder's DACL, as the system holds it: the
// principal as a string SID ("S-1-5-32-544"), what it allows or denies.
struct AccessEntry {
    Text sid;
    uint32_t mask = 0;
    bool allows = true;
    bool inheritOnly = false;  // applies to children only, not to the object itself
};

// Who owns a file or folder and who may do what with it. `known` is false
// when it could not be read (missing, no right to read it, a reparse point
// at the name); `nullDacl` is a DACL that lets everyone do everything.
struct FileSecurity {
    bool known = false;
    Text owner;
    bool nullDacl = false;
    std::vector<AccessEntry> entries;
};

class LifecyclePlatform {
public:
    virtual ~LifecyclePlatform() = default;

    // The current user's programs folder (%LOCALAPPDATA%\Programs, the known
    // folder UserProgramFiles), made when missing, ending in "\\". Empty when
    // the system has none or its path does not survive the ANSI code page.
    virtual Text getUserProgramFilesFolder() = 0;

    // SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<name>, created or
    // opened, with these values set. Texts are turned from GBK into UTF-16 and
    // written through the Unicode calls, so they read right whatever the
    // system's ANSI code page. False when the key or a value failed.
    virtual bool writeUninstallEntry(RegistryScope scope, const Text& name, const std::vector<RegistryValue>& values) = 0;
    // The entry's key removed with its values; false when it could not be.
    virtual bool deleteUninstallEntry(RegistryScope scope, const Text& name) = 0;
    // A text value of the entry, turned from UTF-16 into GBK; empty when
    // missing or when it holds characters GBK has not.
    virtual Text readUninstallValue(RegistryScope scope, const Text& name, const Text& value) = 0;

    // The full path of the running program.
    virtual Text ownExecutablePath() = 0;
    // The running program's own file, opened at the first call (the stub
    // makes it at start) for reading with sharing that denies writing,
    // renaming and deleting, and kept open until the process ends: what is
    // read through it is the file the program started from, whatever lies
    // at its name by then. Read with the FileSystem's handle calls, never
    // closed; invalid when it could not be opened.
    virtual FileHandle ownImage() = 0;
    // The temporary folder, ending in "\\"; empty on failure. Where Windows
    // has GetTempPath2 it is asked, which gives SYSTEM a folder of its own.
    virtual Text temporaryFolder() = 0;
    // A new folder in `parent` named `prefix` and random letters, made so
    // that only its owner, Administrators and SYSTEM may enter it (the
    // owner is the user when not elevated, Administrators when elevated);
    // never one that already exists. Ending in "\\"; empty on failure.
    virtual Text makePrivateFolder(const Text& parent, const Text& prefix) = 0;
    // Whether `folder` (ending in "\\") is such a folder: a real folder,
    // not a link, owned by and open to no one but those.
    virtual bool isPrivateFolder(const Text& folder) = 0;
    // A new file holding `bytes`; false when something is at the path
    // already or the bytes could not all be written.
    virtual bool writeNewFile(const Text& path, const ByteString& bytes) = 0;
    // An empty folder removed; false when it is not empty or not there.
    virtual bool removeFolder(const Text& path) = 0;
    // The file deleted when Windows next starts; false when that cannot be
    // arranged (it needs administrator rights).
    virtual bool deleteAtRestart(const Text& path) = 0;
    // Today's local date as eight digits, YYYYMMDD.
    virtual Text todayAsDigits() = 0;
    // The process's own id.
    virtual uint32_t ownProcessId() = 0;
    // Starts the command line and waits until that program ends: its exit
    // code, or -1 when it could not be started.
    virtual int64_t runAndAwaitExit(const Text& commandLine) = 0;
    // Ends another process with this exit code; false when it could not.
    virtual bool endProcessWithCode(uint32_t processId, int32_t code) = 0;

    // What an elevated run asks before it writes, reads or deletes where a
    // standard user might have been first.
    //
    // The entry at the path itself (not what it points to) is a junction, a
    // symbolic link or another reparse point. False when nothing is there.
    virtual bool isReparsePoint(const Text& path) = 0;
    // The owner and DACL of the entry at the path, never of what a reparse
    // point there points to.
    virtual FileSecurity securityOf(const Text& path) = 0;
    // The string SID of the account the process runs as.
    virtual Text ownUserSid() = 0;
    // A new folder (its parent must exist) owned by Administrators whose
    // DACL does not inherit from its parent: Administrators and SYSTEM in
    // full control, Users read and execute, the same for all inside it.
    virtual bool createProtectedFolder(const Text& path) = 0;
    // An existing folder that is no reparse point given that owner and DACL;
    // what lies inside it inherits the new DACL. False when it could not be.
    virtual bool protectFolder(const Text& path) = 0;
    // The program-files folders (64-bit and 32-bit where both exist), each
    // ending in "\\"; only administrators may write below them.
    virtual TextList programFilesFolders() = 0;
    // From now on the process follows no junction that a non-administrator
    // made, where Windows offers that (the redirection-trust mitigation).
    virtual void trustOnlyAdministratorsRedirections() = 0;
};

} // namespace onesetup
