// onesetup extract ARCHIVE DIR: the installer's extraction engine on this
// machine's files, printing each progress event and the result as the
// installer would see them.
#include "archive/archive_extractor.h"
#include "archive/solid_archive.h"

#ifdef _WIN32
#include "platform/win32/win32_file_system.h"
#else
#include "platform/host/host_file_system.h"
#endif

#include <cstdio>
#include <string>

using namespace onesetup;

namespace {

#ifdef _WIN32
using MachineFileSystem = Win32FileSystem;

// Windows paths are already what the engine takes.
Text enginePath(MachineFileSystem&, const std::string& path) { return Text(path); }
#else
using MachineFileSystem = HostFileSystem;

// A Linux path is bytes in the locale's encoding: the file system keeps it as
// given, so a UTF-8 folder name is never walked as GBK.
Text enginePath(MachineFileSystem& fs, const std::string& path) {
    return path.empty() ? Text() : fs.keepLinuxFolder(path);
}
#endif

// A solid archive is told by its first bytes; anything else is read as
// the ZIP the installer's default takes.
ArchiveKind kindOf(MachineFileSystem& fs, const Text& archive) {
    const FileHandle file = fs.openForReading(archive);
    if (!file.valid()) return ArchiveKind::zip;
    unsigned char start[kSolidIndexHeaderSize];
    const bool solid = fs.readAt(file, 0, start, kSolidIndexHeaderSize) == kSolidIndexHeaderSize &&
                       looksSolid(start, kSolidIndexHeaderSize);
    fs.closeFile(file);
    return solid ? ArchiveKind::solid : ArchiveKind::zip;
}

} // namespace

// The arguments go to the engine as given: an empty one is refused by the
// engine itself, and a relative one follows the engine's own rule.
int commandExtract(int argc, char** argv) {
    const char usage[] = "usage:\n  onesetup extract ARCHIVE DIR\n";
    // extract takes no options; one that looks like one is a mistake, not a
    // file name (a file of that name is ./-x).
    for (int i = 2; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1]) {
            std::fprintf(stderr, "onesetup: unknown option %s (a file of that name is ./%s)\n%s", argv[i], argv[i], usage);
            return 1;
        }
    if (argc != 4) {
        if (argc < 4) std::fprintf(stderr, "onesetup: extract needs ARCHIVE DIR\n%s", usage);
        else std::fprintf(stderr, "onesetup: extract takes an archive and a folder, not %d arguments\n%s", argc - 2, usage);
        return 1;
    }
    MachineFileSystem fs;
    ProgressEvent event;
    event.handler = [](int32_t percent) -> std::optional<int32_t> {
        std::printf("progress %d\n", percent);
        return std::nullopt;
    };
    const Text archive = enginePath(fs, argv[2]);
    const Text target = enginePath(fs, argv[3]);
    ExtractionFailure failure;
    const ArchiveKind kind = archive.empty() ? ArchiveKind::zip : kindOf(fs, archive);
    const int32_t result = resultCode(ArchiveExtractor(fs, event, kind).extractToFolder(archive, target, &failure));
    std::printf("result %d\n", result);
    if (result == 1) return 0;
    if (failure.entry.empty()) std::fprintf(stderr, "onesetup extract: %s\n", failure.why.c_str());
    else std::fprintf(stderr, "onesetup extract: entry %s %s\n", failure.entry.c_str(), failure.why.c_str());
    return 1;
}
