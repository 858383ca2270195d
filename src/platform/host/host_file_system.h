// The installer's file calls on Linux, for the tool and the host tests.
#pragma once

#include "platform/file_system.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace onesetup {

// Paths keep the installer's form: "\\" separates folders and is mapped to
// "/" on the way to Linux. The trail byte of a GBK character is left alone
// even when it is 0x5C, so such a name is one Linux name, as it is one
// Windows name.
class HostFileSystem : public FileSystem {
public:
    bool fileExists(const Text& path) override;
    bool pathExists(const Text& path) override;
    bool isFile(const Text& path) override;
    int writeFile(const Text& path, std::initializer_list<ByteString> pieces) override;
    int deleteFile(const Text& path) override;
    bool createFolder(const Text& path) override;
    bool setAttributes(const Text& path, uint32_t attributes) override;
    Text currentFolder() override;
    FileHandle openForReading(const Text& path) override;
    int64_t fileSize(FileHandle file) override;
    int32_t readAt(FileHandle file, int64_t offset, void* buffer, int32_t n) override;
    FileHandle createFile(const Text& path, uint32_t attributes) override;
    bool writeAll(FileHandle file, const void* data, int32_t n) override;
    bool isDiskFile(FileHandle file) override;
    bool setFileTimes(FileHandle file, FileTime creation, FileTime access, FileTime modification) override;
    bool setFileTimesAndAttributes(FileHandle file, const Text& path, FileTime creation, FileTime access,
                                   FileTime modification, uint32_t attributes) override;
    void closeFile(FileHandle file) override;
    bool dosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* out) override;
    std::unique_ptr<AsideThread> threadForReading() override;

    // A Linux folder named by a person (on a command line, say) is bytes in
    // the locale's encoding, not GBK: a UTF-8 name may hold a byte pair that
    // GBK reads as one character ending in 0x5C. Paths that begin with this
    // folder's installer form map back to it byte for byte, and missing
    // folders inside it are made with their parents. Returns that form.
    Text keepLinuxFolder(const std::string& linuxFolder);

    // Names below a kept folder are GBK bytes unless given another form
    // here: `nameOnLinux` takes one GBK name (never a separator) and gives
    // the Linux name to use for it, say UTF-8 where people read the files.
    void setNamesBelowKeptFolders(std::function<std::string(const std::string&)> nameOnLinux);

private:
    std::string linuxPath(const Text& path) const;
    std::string namesBelowKeptFolder(const std::string& rest) const;
    std::function<std::string(const std::string&)> nameOnLinux_;
    bool insideKeptFolder(const Text& path) const;
    std::vector<std::pair<std::string, std::string>> kept_;  // installer form, Linux form
    intptr_t fresh_ = -1;  // the file createFile last made anew, while it is open
};

// "\\tmp\\a\\b" as "/tmp/a/b", GBK characters kept whole.
std::string linuxPathOf(const Text& path);
// "/tmp/a/b" as "\\tmp\\a\\b".
Text installerPathOf(const std::string& linuxPath);

// A file time as seconds and nanoseconds since 1970, and back.
struct UnixTime {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
};
UnixTime unixTimeOf(FileTime t);
FileTime fileTimeOf(UnixTime t);

} // namespace onesetup
