// File access for the tools: read-only mappings (a payload can be hundreds of
// megabytes) and all-or-nothing writes.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace onesetup::tools {

struct FileRead {
    ByteString bytes;   // a view into a mapping that lives as long as the value
    std::string error;  // set on failure
};

// Every path the tools hand around is UTF-8; these convert at the edge to
// what the system's calls take (UTF-16 on Windows).
std::filesystem::path pathFromUtf8(const std::string& path);
std::string utf8Path(const std::filesystem::path& path);

FileRead mapFile(const std::string& path);
// The whole file copied into memory: for many small files, cheaper than a
// mapping each.
FileRead readWholeFile(const std::string& path);

// The file read front to back in pieces handed to `take`, which stops the
// read by returning an error. Unlike a mapping, a file cut short meanwhile
// ends the read early instead of the process. At most `limit` bytes are
// handed over; `bytes` counts one more when the file holds more than that,
// so that a caller sees a file that grew.
struct PiecesRead {
    std::string error;
    int64_t bytes = 0;
};
PiecesRead readInPieces(const std::string& path, int64_t limit,
                        const std::function<std::string(const unsigned char*, std::size_t)>& take);

// The file read front to back into `into`, which holds `limit` + 1 bytes:
// `bytes` counts what was read, one more than `limit` when the file grew.
// The caller's storage is written as it is, never cleared first, so a
// buffer kept across many files costs neither a fill nor fresh pages; and
// a file cut short meanwhile ends the read early instead of the process.
PiecesRead readInto(const std::string& path, int64_t limit, unsigned char* into);

// Asks the system to back [p, p + n) with large pages where it can: a
// buffer of hundreds of megabytes filled once then costs a few hundred page
// faults instead of tens of thousands. Only a hint; nothing where the
// system has no such request.
void preferLargePages(void* p, std::size_t n);

struct FileFacts {
    bool found = false, folder = false, regular = false, readOnly = false;
    int64_t size = 0;
    int64_t mtime = 0;  // seconds since 1970-01-01 UTC
};
FileFacts fileFacts(const std::string& path);
// Whether two paths name one file (hard links and other spellings included).
bool sameFile(const std::string& a, const std::string& b);

// While it lives, an interrupt (Ctrl+C, SIGTERM, a closed console) removes
// `path` before the tool ends, so that a temporary file never outlives a
// run. A few can be armed at once; more are not removed.
class RemovedIfInterrupted {
public:
    explicit RemovedIfInterrupted(const std::string& path);
    ~RemovedIfInterrupted();
    RemovedIfInterrupted(const RemovedIfInterrupted&) = delete;
    RemovedIfInterrupted& operator=(const RemovedIfInterrupted&) = delete;

private:
    int slot_ = -1;
};

// While it lives, an interrupt removes everything below `folder`, and the
// folder itself unless `keepFolder`: a run that makes a tree of many files
// leaves none of them, nor the folders it made. One at a time.
class TreeRemovedIfInterrupted {
public:
    TreeRemovedIfInterrupted(const std::string& folder, bool keepFolder);
    ~TreeRemovedIfInterrupted();
    TreeRemovedIfInterrupted(const TreeRemovedIfInterrupted&) = delete;
    TreeRemovedIfInterrupted& operator=(const TreeRemovedIfInterrupted&) = delete;
};

// The processes a tool started to run another program (a signing tool and
// whatever it starts): a process group on POSIX systems, a job object on
// Windows. Ending it ends them all, the programs first asked to end and,
// after a short grace, made to.
#ifdef _WIN32
using ProcessGroup = void*;  // the job object's HANDLE
#else
using ProcessGroup = int;    // the group's id, its leader's process id
#endif
void endProcessGroup(ProcessGroup group);

// While it lives, an interrupt ends `group` before the armed files are
// removed, so that nothing the group still writes outlives the run.
class EndedIfInterrupted {
public:
    explicit EndedIfInterrupted(ProcessGroup group);
    ~EndedIfInterrupted();
    EndedIfInterrupted(const EndedIfInterrupted&) = delete;
    EndedIfInterrupted& operator=(const EndedIfInterrupted&) = delete;
};

// A file that shows under its name whole or not at all: until it is put in
// place it is written beside it under a name of its own, and removed when
// the run fails, the value goes, or the tool is interrupted. Any part of it
// may be written at any time, from any thread, each part at its own offset.
class PartialFile {
public:
    explicit PartialFile(const std::string& path);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Why the file could not be started; empty when it was.
    const std::string& error() const;
    // An error message on failure.
    std::string writeAt(int64_t offset, const ByteString& bytes);
    // Closes the file and gives it its name, replacing any file of that name;
    // an error message on failure, and the file is gone.
    std::string putInPlace(bool executable);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The pieces one after another, through a PartialFile: a reader never sees
// a half-written file.
inline std::string writeFileAtomically(const std::string& path, const std::vector<ByteString>& pieces, bool executable) {
    PartialFile file(path);
    if (!file.error().empty()) return file.error();
    int64_t at = 0;
    for (const ByteString& piece : pieces) {
        const std::string error = file.writeAt(at, piece);
        if (!error.empty()) return error;
        at += piece.size();
    }
    return file.putInPlace(executable);
}
inline std::string writeFileAtomically(const std::string& path, const ByteString& bytes, bool executable) {
    return writeFileAtomically(path, std::vector<ByteString>{bytes}, executable);
}
std::string ownExecutableFolder();

#ifdef _WIN32
// wmain's arguments as UTF-8, the form every command takes them in.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
// A UTF-8 text as the wide calls take it.
std::wstring wide(const std::string& utf8);
#endif

} // namespace onesetup::tools
