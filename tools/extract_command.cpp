// onesetup extract ARCHIVE DIR: the installer's extraction engine on this
// machine's files, printing each progress event and the result as the
// installer would see them.
#include "archive/archive_extractor.h"
#include "archive/solid_archive.h"
#include "file_io.h"

#ifdef _WIN32
#include "platform/win32/win32_file_system.h"
#else
#include "platform/host/host_file_system.h"
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

// The folders of `path` that are not there yet, the deepest first: the
// engine makes them before it reads the archive, so a run that fails takes
// away those it left empty.
std::vector<std::filesystem::path> missingFolders(const std::string& path) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (std::filesystem::path p = onesetup::tools::pathFromUtf8(path); !p.empty() && !std::filesystem::exists(p, ec);
         p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    return missing;
}

// What a file that fails the ZIP's start check is, for the message: an
// installer is the likeliest mistake, and unpack is what reads one.
std::string notAnArchive(MachineFileSystem& fs, const Text& archive, const char* name) {
    std::string what = std::string(name) + " is not an archive extract reads: neither a ZIP (" +
                       "it does not begin with a named ZIP entry) nor a solid archive";
    const FileHandle file = fs.openForReading(archive);
    if (!file.valid()) return what;
    unsigned char start[2] = {};
    const bool program = fs.readAt(file, 0, start, 2) == 2 && start[0] == 'M' && start[1] == 'Z';
    fs.closeFile(file);
    if (program) what += "; it is a Windows program (onesetup unpack takes an installer apart)";
    return what;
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
    const std::vector<std::filesystem::path> madeFolders = target.empty() ? std::vector<std::filesystem::path>{}
                                                                          : missingFolders(argv[3]);
    const int32_t result = resultCode(ArchiveExtractor(fs, event, kind).extractToFolder(archive, target, &failure));
    std::printf("result %d\n", result);
    if (result == 1) return 0;
    // Only an empty folder is removed: what a run wrote before it failed stays.
    for (const std::filesystem::path& folder : madeFolders) {
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) std::filesystem::remove(folder, ec);
    }
    if (failure.entry.empty() && kind == ArchiveKind::zip && !archive.empty() && fs.pathExists(archive) &&
        !checkArchiveStart(fs, archive))
        std::fprintf(stderr, "onesetup extract: %s\n", notAnArchive(fs, archive, argv[2]).c_str());
    else if (failure.entry.empty()) std::fprintf(stderr, "onesetup extract: %s\n", failure.why.c_str());
    else std::fprintf(stderr, "onesetup extract: entry %s %s\n", failure.entry.c_str(), failure.why.c_str());
    return 1;
}
