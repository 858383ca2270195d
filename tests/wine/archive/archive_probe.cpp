// The Windows side of the archive Wine tests: runs the extraction engine on
// Windows' own file layer and reports what Windows then says about a file.
// Paths come as hex bytes, so GBK names reach the ANSI calls unchanged.
//
//   archive_probe extract ZIPHEX TARGETHEX   progress P ... / set-times C A M ... / folder PATHHEX ... /
//                                             create PATHHEX ... / result R
//   archive_probe protect PATHHEX ATTRIBUTES  ok 0|1
//   archive_probe stat PATHHEX                attributes 0x.. / creation / access / modification
#include "archive/archive_extractor.h"
#include "platform/win32/win32_file_system.h"
#include "hex_text.h"
#include "win_test_support.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace onesetup;
using onesetup::wine::unhex;

namespace {

unsigned long long ticks(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Windows' file layer, noting every folder and file the engine asks it to
// create, and the times it asks it to set (as 100-ns ticks since 1601,
// creation, access, modification), by whichever of its two calls it sets them.
class NotingFileSystem : public Win32FileSystem {
public:
    bool createFolder(const Text& path) override {
        std::printf("folder %s\n", wine::hex(path.str()).c_str());
        return Win32FileSystem::createFolder(path);
    }
    FileHandle createFile(const Text& path, uint32_t attributes) override {
        std::printf("create %s\n", wine::hex(path.str()).c_str());
        return Win32FileSystem::createFile(path, attributes);
    }
    bool setFileTimes(FileHandle file, FileTime creation, FileTime access, FileTime modification) override {
        note(creation, access, modification);
        return Win32FileSystem::setFileTimes(file, creation, access, modification);
    }
    bool setFileTimesAndAttributes(FileHandle file, const Text& path, FileTime creation, FileTime access,
                                   FileTime modification, uint32_t attributes) override {
        note(creation, access, modification);
        return Win32FileSystem::setFileTimesAndAttributes(file, path, creation, access, modification, attributes);
    }

private:
    static void note(FileTime creation, FileTime access, FileTime modification) {
        std::printf("set-times %llu %llu %llu\n", static_cast<unsigned long long>(creation),
                    static_cast<unsigned long long>(access), static_cast<unsigned long long>(modification));
    }
};

int extract(const std::string& zip, const std::string& target) {
    NotingFileSystem fs;
    ProgressEvent event;
    event.handler = [](int32_t percent) -> std::optional<int32_t> {
        std::printf("progress %d\n", percent);
        return std::nullopt;
    };
    ArchiveExtractor extractor(fs, event);
    std::printf("result %d\n", resultCode(extractor.extractToFolder(Text(zip), Text(target))));
    return 0;
}

int describe(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    std::printf("attributes 0x%lx\n", static_cast<unsigned long>(attributes));
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILETIME c, a, m;
    if (h != INVALID_HANDLE_VALUE && GetFileTime(h, &c, &a, &m))
        std::printf("creation %llu\naccess %llu\nmodification %llu\n", ticks(c), ticks(a), ticks(m));
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "extract" && argc == 4) return extract(unhex(argv[2]), unhex(argv[3]));
    if (command == "protect" && argc == 4) {
        const DWORD attributes = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0));
        std::printf("ok %d\n", SetFileAttributesA(unhex(argv[2]).c_str(), attributes) ? 1 : 0);
        return 0;
    }
    if (command == "stat" && argc == 3) return describe(unhex(argv[2]));
    std::fputs("usage: archive_probe extract ZIPHEX TARGETHEX | protect PATHHEX ATTRIBUTES | stat PATHHEX\n", stderr);
    return 2;
}
