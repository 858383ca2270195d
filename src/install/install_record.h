// What an installation put on the machine, as the uninstaller reads it: the
// application's files and folders (relative to its folder), the shortcuts
// and Start menu folders (full paths), where the uninstall entry is, and the
// processes to end first. The installer writes it into the application's
// folder beside the uninstaller.
//
// The record, all numbers little-endian:
//
//   offset size
//   0      4    "OSIR"
//   4      2    format version, 1; a reader refuses any other
//   6      2    0
//   8      4    number of entries
//   12     4    length of the entries in bytes
//   16     32   MD5 of the entries, lowercase hexadecimal
//   48     ...  entries, each: kind (1), length (2), GBK bytes without a NUL
//
// Nothing follows the entries. The digest finds damage, not intent: a record
// edited by hand passes it, so the reader also refuses every path that could
// lead out of the place it is meant for.
#pragma once

#include "base/text.h"
#include "platform/lifecycle_platform.h"

#include <cstdint>
#include <string>

namespace onesetup {

constexpr uint16_t kInstallRecordVersion = 1;
constexpr int kInstallRecordHeaderSize = 48;

// The uninstaller's and the record's file names in the application folder.
extern const char kUninstallerFileName[];
extern const char kInstallRecordFileName[];


struct InstallRecord {
    Text softwareName;
    RegistryScope scope = RegistryScope::user;
    Text processesToEnd;       // comma-separated image names, as the installer had them
    TextList files;            // relative to the application folder, "\\"-separated
    TextList folders;          // relative too, each before the entries inside it
    TextList links;            // full paths of .lnk files
    TextList startMenuFolders; // full paths, outermost first
};

ByteString writeInstallRecord(const InstallRecord& record);

struct InstallRecordRead {
    bool sound = false;
    InstallRecord record;
    std::string error;  // why a record was refused
};

// Refuses a record that is truncated, damaged, of another version, or that
// names a file or folder outside the application folder, a link that is no
// .lnk file, or any path with a parent part, drive or stream colon where a
// relative one belongs.
InstallRecordRead readInstallRecord(const ByteString& bytes);

// A relative path that stays inside the folder it is joined onto: the name
// rule of the application's own files.
bool staysInsideFolder(const Text& relative);
// A full path "X:\\..." without a parent or "." part.
bool isPlainFullPath(const Text& path);

} // namespace onesetup
