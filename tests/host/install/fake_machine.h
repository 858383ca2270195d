// Fakes of the machine the installer looks at: a registry with a 32-bit and
// a 64-bit view, and a file system of named paths. Every call lands in a
// journal shared with the other fakes, so tests see the order of steps.
#pragma once

#include "fakes/fake_platform.h"
#include "platform/file_system.h"
#include "platform/registry.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace onesetup::test {

// Keys are found whatever their letter case, as in Windows; a trailing "\\"
// on a key path is accepted.
class FakeRegistry : public RegistryAccess {
public:
    explicit FakeRegistry(Journal& journal) : journal_(journal) {}

    enum class Windows { bits32, bits64 };
    Windows windows = Windows::bits64;
    bool underWow64 = false;       // the installer is a 32-bit process on 64-bit Windows
    bool redirectionRefused = false;
    uint16_t architecture = kProcessorArchitectureAmd64;  // what GetNativeSystemInfo reports
    uint16_t architectureReserved = 0;

    // Values as a 32-bit or a 64-bit installer would have written them.
    void setValue(bool view64, const std::string& keyPath, const std::string& name, const std::string& data);
    void addKey(bool view64, const std::string& keyPath);

    RegistryKey openKey(RegistryKey root, const Text& path, uint32_t access) override;
    bool queryValue(RegistryKey key, const Text& valueName, unsigned char* buffer, uint32_t* size) override;
    void closeKey(RegistryKey key) override;
    void disableReflectionKey(RegistryKey key) override;
    void enableReflectionKey(RegistryKey key) override;
    bool disableFsRedirection(RedirectionState* saved) override;
    void revertFsRedirection(RedirectionState saved) override;
    ByteString nativeSystemInfo() override;
    bool runningUnderWow64() override;

private:
    using Values = std::map<std::string, std::string>;
    std::map<std::string, Values>& view(bool view64) { return view64 ? view64_ : view32_; }
    Journal& journal_;
    std::map<std::string, Values> view32_, view64_;
    std::map<RegistryKey, const Values*> open_;
    RegistryKey nextKey_ = 0x1000;
};

// Paths that exist, as FindFirstFileA sees them: a path ending in "\\"
// names nothing. Whole-file writes succeed where the folder exists. The
// handle calls of archive extraction are not the installation's business:
// they fail.
class FakeFiles : public FileSystem {
public:
    explicit FakeFiles(Journal& journal) : journal_(journal) {}

    std::set<std::string> folders;  // without trailing "\\"
    std::set<std::string> files;
    std::map<std::string, ByteString> written;
    std::set<std::string> held;  // files open elsewhere: deleting them fails
    std::map<std::string, int64_t> bytesRead;  // by path, through readAt

    bool fileExists(const Text& path) override;
    // A folder is also found with a trailing "\\", as Windows finds it.
    bool pathExists(const Text& path) override;
    bool isFile(const Text& path) override { return files.count(path.str()) != 0; }
    int writeFile(const Text& path, std::initializer_list<ByteString> pieces) override;
    int deleteFile(const Text& path) override;

    // Where the parent folder exists; journalled.
    bool createFolder(const Text& path) override;
    bool setAttributes(const Text&, uint32_t) override { return false; }
    Text currentFolder() override { return {}; }
    // Files with written bytes can be read back.
    FileHandle openForReading(const Text& path) override;
    int64_t fileSize(FileHandle file) override;
    int32_t readAt(FileHandle file, int64_t offset, void* buffer, int32_t n) override;
    FileHandle createFile(const Text&, uint32_t) override { return {}; }
    bool writeAll(FileHandle, const void*, int32_t) override { return false; }
    bool isDiskFile(FileHandle) override { return false; }
    bool setFileTimes(FileHandle, FileTime, FileTime, FileTime) override { return false; }
    void closeFile(FileHandle) override {}
    bool dosDateTimeToFileTime(uint16_t, uint16_t, FileTime*) override { return false; }

private:
    Journal& journal_;
    std::vector<ByteString> open_;
    std::vector<std::string> openPaths_;
};

} // namespace onesetup::test
