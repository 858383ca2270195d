// The tools' file access on Windows, through the wide entry points: paths
// arrive as UTF-8 and may hold any character.
#include "file_io.h"

#include <windows.h>

#include <filesystem>
#include <vector>

#include <algorithm>
#include <memory>
#include <vector>

namespace onesetup::tools {

// The first call gets no output buffer and returns the length in UTF-16 units; the second fills a
// string of exactly that length. The byte count is passed explicitly, so n counts no terminator. A
// failed first call gives n = 0 and an empty result.
std::wstring wide(const std::string& utf8) {
    // MultiByteToWideChar takes a length of 0 as an error, so empty text is answered before it.
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

namespace {

std::string lastError() { return "Windows error " + std::to_string(GetLastError()); }

// The reverse of wide(), for text that need not be terminated: only `length` units are read. Zero
// or less gives an empty string.
std::string narrow(const wchar_t* w, int length) {
    if (length <= 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, length, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, length, &s[0], n, nullptr, nullptr);
    return s;
}

// FILETIME counts 100 ns steps from 1601-01-01.
int64_t unixTime(const FILETIME& t) {
    const int64_t ticks = (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // Dividing first drops the part of a second: 116444736015000000 ticks give 11644473601, and
    // less the 11644473600 seconds between 1601 and 1970 that is 1.
    return ticks / 10000000 - 11644473600LL;
}

} // namespace

// Gives the contents as a view of the mapped file, with nothing copied. An empty result without an
// error means an empty file.
FileRead mapFile(const std::string& path) {
    FileRead r;
    HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) { r.error = "cannot open " + path + ": " + lastError(); return r; }
    LARGE_INTEGER size;
    GetFileSizeEx(f, &size);
    if (size.QuadPart > INT32_MAX) { CloseHandle(f); r.error = path + " is larger than 2 GiB"; return r; }
    // Windows refuses to map a file of length 0, so an empty file returns here as a success.
    if (size.QuadPart == 0) { CloseHandle(f); return r; }
    HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // The mapping keeps the file open by itself, and the view below keeps the mapping, so each
    // handle can go as soon as the next step has been tried.
    CloseHandle(f);
    if (!m) { r.error = "cannot map " + path + ": " + lastError(); return r; }
    void* p = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(m);
    if (!p) { r.error = "cannot map " + path + ": " + lastError(); return r; }
    // The view is unmapped when the last copy of this pointer goes; the bytes must not be used
    // after that.
    std::shared_ptr<const void> keep(p, [](const void* q) { UnmapViewOfFile(q); });
    r.bytes = ByteString::viewOf(p, static_cast<int32_t>(size.QuadPart), keep);
    return r;
}

// Unlike mapFile, this copies the contents into memory and has closed the file by the time it
// returns.
FileRead readWholeFile(const std::string& path) {
    FileRead r;
    HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) { r.error = "cannot read " + path + ": " + lastError(); return r; }
    LARGE_INTEGER size;
    GetFileSizeEx(f, &size);
    if (size.QuadPart > INT32_MAX) { CloseHandle(f); r.error = path + " is larger than 2 GiB"; return r; }
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        DWORD n = 0;
        // At most 16 MiB a call, so the count always fits a DWORD: a 40 MiB file is read as 16, 16
        // and 8.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - got, 1u << 24));
        if (!ReadFile(f, &data[got], want, &n, nullptr)) { r.error = "cannot read " + path + ": " + lastError(); break; }
        // The file ended before the size it had when opened; the resize below then cuts off the
        // zeros that were never overwritten.
        if (n == 0) break;
        got += n;
    }
    CloseHandle(f);
    data.resize(got);
    // After a failed read only the error is set, and the part already read is dropped.
    if (r.error.empty()) r.bytes = ByteString::adopt(std::move(data));
    return r;
}

FileFacts fileFacts(const std::string& path) {
    FileFacts f;
    WIN32_FILE_ATTRIBUTE_DATA d;
    // Any failure returns here, a refused access as well as a missing path, and the reason is not
    // reported.
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &d)) return f;
    f.found = true;
    f.folder = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    f.regular = !f.folder && (d.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    f.readOnly = (d.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    // Both halves are needed past 4 GiB: high 1 and low 0 make 4294967296.
    f.size = (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    f.mtime = unixTime(d.ftLastWriteTime);
    return f;
}

// Hands at most `limit` bytes to `take`, up to 4 MiB at a time; a non-empty string from `take`
// stops the reading and becomes the error. A file longer than the limit is reported as limit + 1
// bytes, whatever its real length, so the caller tells "too long" by bytes > limit.
PiecesRead readInPieces(const std::string& path, int64_t limit,
                        const std::function<std::string(const unsigned char*, std::size_t)>& take) {
    PiecesRead r;
    HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) { r.error = "cannot read " + path + ": " + lastError(); return r; }
    constexpr DWORD kPiece = DWORD(4) << 20;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);  // every byte handed on is read first
    // With exactly `limit` bytes read the loop runs once more: only a further read shows whether
    // the file ends there.
    while (r.bytes <= limit) {
        DWORD n = 0;
        if (!ReadFile(f, buffer.get(), kPiece, &n, nullptr)) {
            r.error = "cannot read " + path + ": " + lastError();
            break;
        }
        if (n == 0) break;
        // With a limit of 10 MiB and a file of 11, the reads bring 4, 4 and 3 MiB, and only 2 of
        // the last 3 are handed on.
        const int64_t handed = std::min<int64_t>(n, limit - r.bytes);
        r.bytes += n;
        if (handed > 0) r.error = take(buffer.get(), static_cast<std::size_t>(handed));
        if (!r.error.empty()) break;
    }
    CloseHandle(f);
    r.bytes = std::min(r.bytes, limit + 1);
    return r;
}

// Like readInPieces, but straight into the caller's memory, which must have room for limit + 1
// bytes. The extra byte shows that the file is too long: with a limit of 100, a file of 150 bytes
// ends the loop at 101.
PiecesRead readInto(const std::string& path, int64_t limit, unsigned char* into) {
    PiecesRead r;
    HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) { r.error = "cannot read " + path + ": " + lastError(); return r; }
    while (r.bytes <= limit) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(limit + 1 - r.bytes, int64_t(1) << 24));
        if (!ReadFile(f, into + r.bytes, want, &n, nullptr)) {
            r.error = "cannot read " + path + ": " + lastError();
            break;
        }
        if (n == 0) break;
        r.bytes += n;
    }
    CloseHandle(f);
    return r;
}

// Large pages on Windows need a privilege an ordinary user lacks.
void preferLargePages(void*, std::size_t) {}

namespace {

// The volume and the file's index on it: what NTFS knows a file by.
bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    // Asking for the attributes alone, with all sharing allowed, works on a file another program
    // is using. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    HANDLE f = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(f, info) != 0;
    CloseHandle(f);
    return ok;
}

// The files a console interrupt removes; the handler runs on a thread of
// its own, so the list is locked.
constexpr int kSlots = 4;
// A path here counts only while gArmed of the same index is true; disarming leaves the old text
// behind.
std::wstring gRemove[kSlots];
bool gArmed[kSlots] = {};
SRWLOCK gSlotsLock = SRWLOCK_INIT;
// One handler serves all three kinds of guard and stays registered once set. It is tried again by
// the next guard if registering failed.
bool gHandlerSet = false;

HANDLE gGroup = nullptr;  // the job an interrupt ends first

// The tree an interrupt removes, and whether its top folder stays.
std::wstring gTree;
// There is a single tree, not a set of slots: arming another replaces the path.
bool gTreeArmed = false, gTreeKept = false;

// The handler runs on a thread of its own, beside the run still writing:
// a file open without delete sharing stays until a second pass, if any.
void removeArmedTree() {
    // The caller holds gSlotsLock, which protects the three tree variables.
    if (!gTreeArmed) return;
    namespace fs = std::filesystem;
    for (int pass = 0; pass < 2; ++pass) {
        std::error_code ec;
        std::vector<fs::path> below;
        // The entries are collected before any is deleted, so that the listing is not walked while
        // it changes.
        for (fs::directory_iterator it(fs::path(gTree), ec), end; !ec && it != end; it.increment(ec)) below.push_back(it->path());
        for (const fs::path& p : below) {
            // A read-only file cannot be deleted, so the attributes are reset first. This walk
            // does not yield `p` itself, which is why it is reset separately below.
            for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
                SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
            SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            fs::remove_all(p, ec);
        }
        // Removes only an empty folder; while something is left inside it fails, and the second
        // pass tries again.
        if (!gTreeKept) RemoveDirectoryW(gTree.c_str());
        Sleep(50);
    }
}

// The process group ends first, so that its processes neither hold nor rewrite what is deleted
// next. The lock is held throughout, and an SRW lock cannot be taken twice by one thread: nothing
// called from here may create or destroy a guard.
BOOL WINAPI removeArmedOnInterrupt(DWORD) {
    AcquireSRWLockExclusive(&gSlotsLock);
    if (gGroup) endProcessGroup(gGroup);
    for (int i = 0; i < kSlots; ++i)
        if (gArmed[i]) DeleteFileW(gRemove[i].c_str());
    removeArmedTree();
    ReleaseSRWLockExclusive(&gSlotsLock);
    return FALSE;  // the default handler then ends the tool
}

} // namespace

// False also when either path cannot be opened, for instance an output that does not exist yet.
bool sameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return fileIdentity(a, &ia) && fileIdentity(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// Waits until the job has no active process, at most 200 times 10 ms, about two seconds, and then
// returns even if some remain.
void endProcessGroup(ProcessGroup group) {
    if (!group) return;
    TerminateJobObject(group, 1);
    // Termination completes on its own time; what is removed next must
    // not be written again by a process still ending.
    for (int waited = 0; waited < 200; ++waited) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!QueryInformationJobObject(group, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
            info.ActiveProcesses == 0)
            return;
        Sleep(10);
    }
}

EndedIfInterrupted::EndedIfInterrupted(ProcessGroup group) {
    AcquireSRWLockExclusive(&gSlotsLock);
    if (!gHandlerSet) gHandlerSet = SetConsoleCtrlHandler(removeArmedOnInterrupt, TRUE) != 0;
    // The handle is borrowed, not owned: it must stay open until the destructor has cleared it, or
    // an interrupt would use a closed job.
    gGroup = group;
    ReleaseSRWLockExclusive(&gSlotsLock);
}

EndedIfInterrupted::~EndedIfInterrupted() {
    AcquireSRWLockExclusive(&gSlotsLock);
    gGroup = nullptr;
    ReleaseSRWLockExclusive(&gSlotsLock);
}

TreeRemovedIfInterrupted::TreeRemovedIfInterrupted(const std::string& folder, bool keepFolder) {
    if (folder.empty()) return;
    AcquireSRWLockExclusive(&gSlotsLock);
    if (!gHandlerSet) gHandlerSet = SetConsoleCtrlHandler(removeArmedOnInterrupt, TRUE) != 0;
    gTree = wide(folder);
    gTreeKept = keepFolder;
    gTreeArmed = true;
    ReleaseSRWLockExclusive(&gSlotsLock);
}

// Only disarms; the tree itself stays on disk.
TreeRemovedIfInterrupted::~TreeRemovedIfInterrupted() {
    AcquireSRWLockExclusive(&gSlotsLock);
    gTreeArmed = false;
    ReleaseSRWLockExclusive(&gSlotsLock);
}

RemovedIfInterrupted::RemovedIfInterrupted(const std::string& path) {
    if (path.empty()) return;
    AcquireSRWLockExclusive(&gSlotsLock);
    if (!gHandlerSet) gHandlerSet = SetConsoleCtrlHandler(removeArmedOnInterrupt, TRUE) != 0;
    // Takes the first free slot and stops once slot_ is set. With all four in use slot_ stays
    // negative, and the file is not removed on an interrupt.
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
        if (gArmed[i]) continue;
        gRemove[i] = wide(path);
        gArmed[i] = true;
        slot_ = i;
    }
    ReleaseSRWLockExclusive(&gSlotsLock);
}

RemovedIfInterrupted::~RemovedIfInterrupted() {
    if (slot_ < 0) return;
    AcquireSRWLockExclusive(&gSlotsLock);
    gArmed[slot_] = false;
    ReleaseSRWLockExclusive(&gSlotsLock);
}

struct PartialFile::State {
    std::string path, error;
    std::wstring target, tmp;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool placed = false;
    std::unique_ptr<RemovedIfInterrupted> guard;
};

PartialFile::PartialFile(const std::string& path) : state_(new State) {
    State& s = *state_;
    s.path = path;
    s.target = wide(path);
    // Beside the target, hence on the same volume, so that putInPlace can rename instead of
    // copying.
    s.tmp = wide(path + ".partial");
    // Shared for deleting, so that an interrupt can remove it while open.
    s.file = CreateFileW(s.tmp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (s.file == INVALID_HANDLE_VALUE) s.error = "cannot create " + path + ".partial: " + lastError();
    else s.guard.reset(new RemovedIfInterrupted(path + ".partial"));
}

PartialFile::~PartialFile() {
    State& s = *state_;
    if (s.file != INVALID_HANDLE_VALUE) CloseHandle(s.file);
    // An error here means that the .partial file was never opened by this object, so it is left
    // alone.
    if (!s.placed && s.error.empty()) DeleteFileW(s.tmp.c_str());
}

const std::string& PartialFile::error() const { return state_->error; }

// Each write names its offset, so writes from several threads land where
// they belong whatever order they come in.
std::string PartialFile::writeAt(int64_t offset, const ByteString& bytes) {
    const unsigned char* p = bytes.data();
    int64_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = left > (1 << 24) ? (1 << 24) : static_cast<DWORD>(left);
        DWORD written = 0;
        OVERLAPPED at = {};
        // The offset goes in two halves: 5 GiB, 5368709120, is high 1 and low 1073741824. The file
        // is not opened for overlapped work, so WriteFile still waits until it is done.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
        if (!WriteFile(state_->file, p, chunk, &written, &at) || written != chunk)
            return "cannot write " + state_->path + ": " + lastError();
        p += chunk;
        left -= chunk;
        offset += chunk;
    }
    return {};
}

std::string PartialFile::putInPlace(bool) {
    State& s = *state_;
    const bool closed = CloseHandle(s.file);
    // Keeps the destructor from closing the handle a second time.
    s.file = INVALID_HANDLE_VALUE;
    // The file must be closed before the rename, since it was opened without write sharing. On
    // failure `placed` stays false, so the destructor deletes the .partial file.
    if (!closed || !MoveFileExW(s.tmp.c_str(), s.target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return "cannot write " + s.path + ": " + lastError();
    s.placed = true;
    return {};
}

std::string ownExecutableFolder() {
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, sizeof buf / sizeof buf[0]);
    std::string p = narrow(buf, static_cast<int>(n));
    // Searching bytes is enough: in UTF-8 neither separator occurs inside a longer character.
    std::size_t s = p.find_last_of("\\/");
    return s == std::string::npos ? "." : p.substr(0, s);
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i], static_cast<int>(wcslen(argv[i]))));
    return out;
}

} // namespace onesetup::tools
