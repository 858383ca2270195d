/*
 * Maps files read-only and writes them so that the target name changes only once the data is
 * complete, with one implementation for Windows and one for POSIX systems. Both mapFile versions
 * return a ByteString view whose shared owner undoes the mapping when the last holder goes. Both
 * writers fill a temporary file beside the target, close it, and only then move it over the
 * target; on failure they delete it and return the message. An empty message means success.
 */
#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace onesetup::tools {

#ifdef _WIN32

namespace {
std::string lastError() { return "Windows error " + std::to_string(GetLastError()); }
}

FileRead mapFile(const std::string& path) {
    FileRead r;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) { r.error = "cannot open " + path + ": " + lastError(); return r; }
    LARGE_INTEGER size;
    GetFileSizeEx(f, &size);
    if (size.QuadPart > INT32_MAX) { CloseHandle(f); r.error = path + " is larger than 2 GiB"; return r; }
    // An empty file cannot be mapped, so it comes back as empty bytes with no error.
    if (size.QuadPart == 0) { CloseHandle(f); return r; }
    HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // The mapping object keeps the file open by itself, and the view in turn keeps the mapping, so
    // each handle can be closed as soon as the next step has been tried.
    CloseHandle(f);
    if (!m) { r.error = "cannot map " + path + ": " + lastError(); return r; }
    void* p = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(m);
    if (!p) { r.error = "cannot map " + path + ": " + lastError(); return r; }
    std::shared_ptr<const void> keep(p, [](const void* q) { UnmapViewOfFile(q); });
    r.bytes = ByteString::viewOf(p, static_cast<int32_t>(size.QuadPart), keep);
    return r;
}

// The unnamed flag is the executable one, which has no use here: Windows has no such permission
// bit.
std::string writeFileAtomically(const std::string& path, const std::vector<ByteString>& pieces, bool) {
    std::string tmp = path + ".partial";
    // CREATE_ALWAYS empties a temporary file left by an earlier run, and share mode 0 keeps other
    // programs from opening this one while it is written.
    HANDLE f = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "cannot create " + tmp + ": " + lastError();
    bool ok = true;
    for (const ByteString& bytes : pieces) {
        const unsigned char* p = bytes.data();
        int64_t left = bytes.size();
        while (left > 0 && ok) {
            // WriteFile takes a 32-bit count, so a piece goes out in steps of at most 16 MiB: 40
            // MiB becomes 16, 16 and 8. A short write counts as failure.
            DWORD chunk = left > (1 << 24) ? (1 << 24) : static_cast<DWORD>(left), written = 0;
            ok = WriteFile(f, p, chunk, &written, nullptr) && written == chunk;
            p += chunk;
            left -= chunk;
        }
    }
    // CloseHandle stands first so that the handle is closed even after a failed write; an open one
    // would block the move and the deletion.
    ok = CloseHandle(f) && ok;
    if (!ok || !MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // The message is built before DeleteFileA, which can replace the last error code.
        std::string e = "cannot write " + path + ": " + lastError();
        DeleteFileA(tmp.c_str());
        return e;
    }
    return {};
}

std::string ownExecutableFolder() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string p(buf, n);
    std::size_t s = p.find_last_of("\\/");
    return s == std::string::npos ? "." : p.substr(0, s);
}

#else

FileRead mapFile(const std::string& path) {
    FileRead r;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) { r.error = "cannot open " + path + ": " + std::strerror(errno); return r; }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.error = path + " is not a regular file";
        return r;
    }
    // The view's length is an int32_t, which sets this limit.
    if (st.st_size > INT32_MAX) { ::close(fd); r.error = path + " is larger than 2 GiB"; return r; }
    if (st.st_size == 0) { ::close(fd); return r; }
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) { r.error = "cannot map " + path + ": " + std::strerror(errno); return r; }
    ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
    std::size_t len = static_cast<std::size_t>(st.st_size);
    // munmap needs the length as well as the address, so the deleter carries it.
    std::shared_ptr<const void> keep(p, [len](const void* q) { ::munmap(const_cast<void*>(q), len); });
    r.bytes = ByteString::viewOf(p, static_cast<int32_t>(len), keep);
    return r;
}

std::string writeFileAtomically(const std::string& path, const std::vector<ByteString>& pieces, bool executable) {
    std::string tmp = path + ".partial.XXXXXX";
    // mkstemp replaces the X's in tmp with a unique ending, so two runs writing the same target do
    // not share a temporary file.
    int fd = ::mkstemp(&tmp[0]);
    if (fd < 0) return "cannot create a file beside " + path + ": " + std::strerror(errno);
    std::string error;
    for (const ByteString& bytes : pieces) {
        const unsigned char* p = bytes.data();
        std::size_t left = static_cast<std::size_t>(bytes.size());
        while (left > 0 && error.empty()) {
            ssize_t w = ::write(fd, p, left);
            if (w <= 0) error = "cannot write " + path + ": " + std::strerror(errno);
            else { p += w; left -= static_cast<std::size_t>(w); }
        }
    }
    // mkstemp creates the file for its owner alone, so the final mode has to be set before the
    // rename.
    if (::fchmod(fd, executable ? 0755 : 0644) != 0 && error.empty()) error = std::strerror(errno);
    if (::close(fd) != 0 && error.empty()) error = "cannot write " + path + ": " + std::strerror(errno);
    // The temporary file lies in the target's folder, so rename stays within one file system and
    // replaces the old file in a single step.
    if (error.empty() && ::rename(tmp.c_str(), path.c_str()) != 0)
        error = "cannot write " + path + ": " + std::strerror(errno);
    if (!error.empty()) ::unlink(tmp.c_str());
    return error;
}

std::string ownExecutableFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/'));
}

#endif

// Shared by both platforms: a single block is written as a list of one piece.
std::string writeFileAtomically(const std::string& path, const ByteString& bytes, bool executable) {
    return writeFileAtomically(path, std::vector<ByteString>{bytes}, executable);
}

} // namespace onesetup::tools
