// The tools' file access on Linux.
#include "file_io.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace onesetup::tools {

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
    if (st.st_size > INT32_MAX) { ::close(fd); r.error = path + " is larger than 2 GiB"; return r; }
    if (st.st_size == 0) { ::close(fd); return r; }
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) { r.error = "cannot map " + path + ": " + std::strerror(errno); return r; }
    ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
    std::size_t len = static_cast<std::size_t>(st.st_size);
    std::shared_ptr<const void> keep(p, [len](const void* q) { ::munmap(const_cast<void*>(q), len); });
    r.bytes = ByteString::viewOf(p, static_cast<int32_t>(len), keep);
    return r;
}

namespace {

// The temporary file being written, removed when a signal ends the tool
// part way: an interrupted run leaves nothing behind.
char gPartial[4096];
volatile sig_atomic_t gHavePartial = 0;
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removePartialAndEnd(int signal) {
    if (gHavePartial) ::unlink(gPartial);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class PartialFileGuard {
public:
    explicit PartialFileGuard(const std::string& tmp) {
        if (tmp.size() >= sizeof gPartial) return;
        std::memcpy(gPartial, tmp.c_str(), tmp.size() + 1);
        struct sigaction a {};
        a.sa_handler = removePartialAndEnd;
        sigemptyset(&a.sa_mask);
        for (std::size_t i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &a, &old_[i]);
        gHavePartial = 1;
        armed_ = true;
    }
    ~PartialFileGuard() {
        if (!armed_) return;
        gHavePartial = 0;
        for (std::size_t i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &old_[i], nullptr);
    }

private:
    struct sigaction old_[3] = {};
    bool armed_ = false;
};

} // namespace

std::string writeFileAtomically(const std::string& path, const std::vector<ByteString>& pieces, bool executable) {
    std::string tmp = path + ".partial.XXXXXX";
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    // No signal between creating the file and noting its name.
    sigprocmask(SIG_BLOCK, &ending, &before);
    int fd = ::mkstemp(&tmp[0]);
    PartialFileGuard guard(fd >= 0 ? tmp : std::string());
    sigprocmask(SIG_SETMASK, &before, nullptr);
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
    if (::fchmod(fd, executable ? 0755 : 0644) != 0 && error.empty()) error = std::strerror(errno);
    if (::close(fd) != 0 && error.empty()) error = "cannot write " + path + ": " + std::strerror(errno);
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

} // namespace onesetup::tools
