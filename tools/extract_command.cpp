// onesetup extract ARCHIVE DIR: the installer's extraction engine on this
// machine's files, printing each progress event and the result as the
// installer would see them.
#include "archive/archive_extractor.h"

#ifdef _WIN32
#include "platform/win32/win32_file_system.h"
#include <windows.h>
#else
#include "platform/host/host_file_system.h"
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

using namespace onesetup;

namespace {

#ifdef _WIN32
using MachineFileSystem = Win32FileSystem;

// The installer always extracts into an absolute folder, so relative
// arguments are made absolute before the engine sees them.
Text enginePath(const std::string& path) {
    char buf[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, buf, nullptr);
    return n == 0 || n >= MAX_PATH ? Text(path) : Text(buf, n);
}
#else
using MachineFileSystem = HostFileSystem;

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return path;
    std::string cwd = buf;
    return cwd == "/" ? "/" + path : cwd + "/" + path;
}

Text enginePath(const std::string& path) { return installerPathOf(absolute(path)); }
#endif

} // namespace

int commandExtract(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: onesetup extract ARCHIVE DIR\n", stderr);
        return 1;
    }
    MachineFileSystem fs;
    ProgressEvent event;
    event.handler = [](int32_t percent) -> std::optional<int32_t> {
        std::printf("progress %d\n", percent);
        return std::nullopt;
    };
    ArchiveExtractor extractor(fs, event);
    const int32_t result = resultCode(extractor.extractToFolder(enginePath(argv[2]), enginePath(argv[3])));
    std::printf("result %d\n", result);
    return result == 1 ? 0 : 1;
}
