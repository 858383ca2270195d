#include "platform/win32/win32_file_system.h"

#include "base/gbk.h"

#include <windows.h>

#include <string>

namespace onesetup {

namespace {

HANDLE handleOf(FileHandle f) { return reinterpret_cast<HANDLE>(f.value); }

FileHandle fileHandle(HANDLE h) { return {reinterpret_cast<intptr_t>(h)}; }

FILETIME asFiletime(FileTime t) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

// The character-aware test for a trailing "\\" (code page 936 lead bytes).
bool endsInBackslash(const std::string& s) {
    std::size_t last = std::string::npos;
    for (std::size_t i = 0; i < s.size(); i += gbkCharacterLength(s, i)) last = i;
    return last != std::string::npos && last == s.size() - 1 && s[last] == '\\';
}

} // namespace

// Written files are closed on two threads of their own: Windows' malware
// scanner reads a file as it is closed, and the extraction inflates the next
// entry meanwhile. The queue is bounded, so memory stays flat however many
// files wait; the threads live from the first file to finish().
class Win32FileSystem::ClosingPool {
public:
    void add(HANDLE file) {
        if (!started_) start();
        if (!started_) {
            CloseHandle(file);
            return;
        }
        AcquireSRWLockExclusive(&lock_);
        while (count_ == kSlots) SleepConditionVariableSRW(&space_, &lock_, INFINITE, 0);
        queue_[(head_ + count_) % kSlots] = file;
        const bool wake = ++count_ % kBatch == 0;
        ReleaseSRWLockExclusive(&lock_);
        // A thread is woken for a batch of files, not for each: with
        // thousands of small files the wake-ups would cost more than the
        // closes they hand over.
        if (wake) WakeConditionVariable(&work_);
    }

    // Each thread ends once the queue is empty; all of them have ended on
    // return.
    void finish() {
        if (!started_) return;
        AcquireSRWLockExclusive(&lock_);
        ending_ = true;
        ReleaseSRWLockExclusive(&lock_);
        WakeAllConditionVariable(&work_);
        WaitForMultipleObjects(static_cast<DWORD>(started_), threads_, TRUE, INFINITE);
        for (int i = 0; i < started_; ++i) CloseHandle(threads_[i]);
        started_ = 0;
        ending_ = false;
    }

private:
    static constexpr int kThreads = 2;
    static constexpr int kSlots = 64;
    static constexpr int kBatch = 8;
    static constexpr SIZE_T kStackReserve = 64 * 1024;

    void start() {
        for (int i = 0; i < kThreads; ++i) {
            HANDLE t = CreateThread(nullptr, kStackReserve, &ClosingPool::work, this, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                    nullptr);
            if (t == nullptr) break;
            threads_[started_++] = t;
        }
    }

    static DWORD WINAPI work(void* self) {
        ClosingPool& pool = *static_cast<ClosingPool*>(self);
        HANDLE batch[kSlots];
        for (;;) {
            AcquireSRWLockExclusive(&pool.lock_);
            while (pool.count_ < kBatch && !pool.ending_)
                SleepConditionVariableSRW(&pool.work_, &pool.lock_, INFINITE, 0);
            const int n = pool.count_;
            if (n == 0) {
                ReleaseSRWLockExclusive(&pool.lock_);
                return 0;
            }
            for (int i = 0; i < n; ++i) batch[i] = pool.queue_[(pool.head_ + i) % kSlots];
            pool.head_ = (pool.head_ + n) % kSlots;
            pool.count_ = 0;
            ReleaseSRWLockExclusive(&pool.lock_);
            WakeConditionVariable(&pool.space_);
            for (int i = 0; i < n; ++i) CloseHandle(batch[i]);
        }
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE work_ = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE space_ = CONDITION_VARIABLE_INIT;
    HANDLE queue_[kSlots] = {};
    int head_ = 0;
    int count_ = 0;
    bool ending_ = false;
    HANDLE threads_[kThreads] = {};
    int started_ = 0;
};

Win32FileSystem::Win32FileSystem() : closing_(new ClosingPool) {}

// Every extraction finishes its closing before it returns, so no thread is
// left here; none is waited for either, as this may run while the process
// ends.
Win32FileSystem::~Win32FileSystem() = default;

bool Win32FileSystem::pathExists(const Text& path) {
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Win32FileSystem::createFolder(const Text& path) {
    return !path.empty() && CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool Win32FileSystem::setAttributes(const Text& path, uint32_t attributes) {
    return !path.empty() && SetFileAttributesA(path.c_str(), attributes) != 0;
}

Text Win32FileSystem::currentFolder() {
    char buf[MAX_PATH];
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, buf);
    if (n == 0 || n >= MAX_PATH) return {};
    std::string p(buf, n);
    // A drive root comes back as "C:\\"; the caller adds the "\\" itself.
    if (endsInBackslash(p)) p.pop_back();
    return Text(p);
}

FileHandle Win32FileSystem::openForReading(const Text& path) {
    if (path.empty()) return {};
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? FileHandle{} : fileHandle(h);
}

int64_t Win32FileSystem::fileSize(FileHandle file) {
    LARGE_INTEGER size;
    if (!file.valid() || !GetFileSizeEx(handleOf(file), &size)) return -1;
    return size.QuadPart;
}

// The file pointer is moved and read from, rather than an offset given in an
// OVERLAPPED: Wine completes each ReadFile that carries one with a round trip
// to its server, and the archive is read in many small pieces.
int32_t Win32FileSystem::readAt(FileHandle file, int64_t offset, void* buffer, int32_t n) {
    if (!file.valid() || offset < 0 || n < 0) return -1;
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(handleOf(file), at, nullptr, FILE_BEGIN)) return -1;
    int32_t done = 0;
    while (done < n) {
        DWORD got = 0;
        if (!ReadFile(handleOf(file), static_cast<char*>(buffer) + done, static_cast<DWORD>(n - done), &got, nullptr))
            return GetLastError() == ERROR_HANDLE_EOF ? done : -1;
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

namespace {

// With the right to delete it as well, so that a file that must not stay is
// deleted through this handle. Where that right is refused (a file whose
// rights allow writing only), the file is made as before and would be
// deleted by path.
HANDLE createForWriting(const Text& path, DWORD share, DWORD attributes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, share, nullptr, CREATE_ALWAYS, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, attributes, nullptr);
    return h;
}

// False where the handle lacks the right to delete.
bool deleteThrough(HANDLE h) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

} // namespace

FileHandle Win32FileSystem::createFile(const Text& path, uint32_t attributes) {
    if (path.empty()) return {};
    HANDLE h = createForWriting(path, 0, attributes);
    return h == INVALID_HANDLE_VALUE ? FileHandle{} : fileHandle(h);
}

void Win32FileSystem::discardFile(FileHandle file, const Text& path) {
    if (!file.valid()) return;
    const bool deleted = deleteThrough(handleOf(file));
    CloseHandle(handleOf(file));
    if (!deleted) DeleteFileA(path.c_str());
}

// Readers may share it (a malware scanner reads what is written); nobody
// may write, rename or delete it while it is held. Pieces of 4 MiB keep a
// stop prompt on a slow disk.
HeldFile Win32FileSystem::writeHeldFile(const Text& path, const ByteString& bytes, const std::function<bool()>& stop) {
    HeldFile held;
    held.path = path;
    if (path.empty()) return held;
    HANDLE h = createForWriting(path, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return held;
    held.handle = fileHandle(h);
    constexpr int64_t kPiece = 4 << 20;
    const unsigned char* p = bytes.data();
    for (int64_t left = bytes.size(); left > 0;) {
        if (stop && stop()) return held;
        const DWORD chunk = left > kPiece ? static_cast<DWORD>(kPiece) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written != chunk) return held;
        p += chunk;
        left -= chunk;
    }
    held.written = 1;
    return held;
}

void Win32FileSystem::deleteHeldFile(const HeldFile& file) {
    if (!file.handle.valid()) return;
    discardFile(file.handle, file.path);
}

void Win32FileSystem::releaseHeldFile(const HeldFile& file) { closeFile(file.handle); }

bool Win32FileSystem::writeAll(FileHandle file, const void* data, int32_t n) {
    if (!file.valid() || n < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        DWORD written = 0;
        if (!WriteFile(handleOf(file), p, static_cast<DWORD>(n), &written, nullptr) || written == 0) return false;
        p += written;
        n -= static_cast<int32_t>(written);
    }
    return true;
}

bool Win32FileSystem::isDiskFile(FileHandle file) {
    return file.valid() && GetFileType(handleOf(file)) == FILE_TYPE_DISK;
}

bool Win32FileSystem::setFileTimes(FileHandle file, FileTime creation, FileTime access, FileTime modification) {
    if (!file.valid()) return false;
    const FILETIME c = asFiletime(creation), a = asFiletime(access), m = asFiletime(modification);
    return SetFileTime(handleOf(file), creation ? &c : nullptr, access ? &a : nullptr, modification ? &m : nullptr) != 0;
}

bool Win32FileSystem::setFileTimesAndAttributes(FileHandle file, const Text&, FileTime creation, FileTime access,
                                                FileTime modification, uint32_t attributes) {
    if (!file.valid()) return false;
    // A time of 0 leaves it unchanged here too.
    FILE_BASIC_INFO info = {};
    info.CreationTime.QuadPart = static_cast<LONGLONG>(creation);
    info.LastAccessTime.QuadPart = static_cast<LONGLONG>(access);
    info.LastWriteTime.QuadPart = static_cast<LONGLONG>(modification);
    info.FileAttributes = attributes;
    return SetFileInformationByHandle(handleOf(file), FileBasicInfo, &info, sizeof info) != 0;
}

void Win32FileSystem::closeFile(FileHandle file) {
    if (file.valid()) CloseHandle(handleOf(file));
}

// The x86 build closes at once: under the i386 emulation that runs it on
// some machines, a thread of the program that ends upsets the whole program
// (docs/design-install.md).
void Win32FileSystem::closeFileLater(FileHandle file) {
#ifdef _WIN64
    if (file.valid()) closing_->add(handleOf(file));
#else
    closeFile(file);
#endif
}

void Win32FileSystem::finishClosing() { closing_->finish(); }

namespace {

// Reads the archive beside the extraction's thread. The lock and wake-up
// are the slim ones that stay inside the process, also under Wine, where
// an event would be a round trip to its server.
class Win32AsideThread : public AsideThread {
public:
    ~Win32AsideThread() override { join(); }

    bool start(std::function<void()> work) override {
        if (thread_ != nullptr) return false;
        work_ = std::move(work);
        // Reading and inflating need a few KiB of stack, not the 1 MiB
        // that the image asks for its threads.
        thread_ = CreateThread(nullptr, kStackReserve, &Win32AsideThread::run, this, STACK_SIZE_PARAM_IS_A_RESERVATION,
                               nullptr);
        return thread_ != nullptr;
    }
    void join() override {
        if (thread_ == nullptr) return;
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    void lock() override { AcquireSRWLockExclusive(&lock_); }
    void unlock() override { ReleaseSRWLockExclusive(&lock_); }
    void wait() override { SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0); }
    void notifyAll() override { WakeAllConditionVariable(&changed_); }

private:
    static constexpr SIZE_T kStackReserve = 256 * 1024;
    static DWORD WINAPI run(void* self) {
        static_cast<Win32AsideThread*>(self)->work_();
        return 0;
    }

    std::function<void()> work_;
    HANDLE thread_ = nullptr;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
};

} // namespace

// The x86 build reads on the extraction's own thread, as it closes there:
// under the i386 emulation a thread of the program that ends upsets it
// (docs/design-install.md).
std::unique_ptr<AsideThread> Win32FileSystem::threadForReading() {
#ifdef _WIN64
    return std::unique_ptr<AsideThread>(new Win32AsideThread);
#else
    return nullptr;
#endif
}

bool Win32FileSystem::dosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* out) {
    FILETIME ft;
    if (!DosDateTimeToFileTime(dosDate, dosTime, &ft)) return false;
    *out = (static_cast<FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return true;
}

bool Win32FileSystem::fileExists(const Text& path) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

int Win32FileSystem::writeFile(const Text& path, std::initializer_list<ByteString> pieces) {
    if (path.empty()) return 0;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int result = 1;
    for (const ByteString& piece : pieces) {
        const unsigned char* p = piece.data();
        int64_t left = piece.size();
        while (left > 0 && result) {
            DWORD chunk = left > (1 << 24) ? (1 << 24) : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!WriteFile(h, p, chunk, &written, nullptr) || written != chunk) result = 0;
            p += chunk;
            left -= chunk;
        }
        if (!result) break;
    }
    CloseHandle(h);
    return result;
}

int Win32FileSystem::deleteFile(const Text& path) { return DeleteFileA(path.c_str()) ? 1 : 0; }

bool Win32FileSystem::isFile(const Text& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace onesetup
