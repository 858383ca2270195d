// The tools' file access on Linux.
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <vector>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

namespace onesetup::tools {

// The bytes are not copied: the ByteString shares ownership of the mapping, and the last owner to
// go unmaps it. An empty file gives empty bytes and no error.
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
    // ByteString's view takes an int32_t length, so 2147483647 bytes still pass and one more is
    // refused.
    if (st.st_size > INT32_MAX) { ::close(fd); r.error = path + " is larger than 2 GiB"; return r; }
    // mmap refuses a length of zero, so an empty file has to return before it.
    if (st.st_size == 0) { ::close(fd); return r; }
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) { r.error = "cannot map " + path + ": " + std::strerror(errno); return r; }
    ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
    std::size_t len = static_cast<std::size_t>(st.st_size);
    // The mapping outlives the descriptor closed above, so only the address and the length have to
    // be kept for munmap.
    std::shared_ptr<const void> keep(p, [len](const void* q) { ::munmap(const_cast<void*>(q), len); });
    r.bytes = ByteString::viewOf(p, static_cast<int32_t>(len), keep);
    return r;
}

FileRead readWholeFile(const std::string& path) {
    FileRead r;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) { r.error = "cannot read " + path + ": " + std::strerror(errno); return r; }
    struct stat st;
    std::string data;
    // The size is taken once: a file that grows later is read only up to it, and one that shrinks
    // ends the loop early, after which the string is cut to what was read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data.resize(static_cast<std::size_t>(st.st_size));
    else r.error = path + " is not a regular file";
    std::size_t got = 0;
    while (r.error.empty() && got < data.size()) {
        ssize_t n = ::read(fd, &data[got], data.size() - got);
        if (n < 0) r.error = "cannot read " + path + ": " + std::strerror(errno);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    if (r.error.empty()) r.bytes = ByteString::adopt(std::move(data));
    return r;
}

FileFacts fileFacts(const std::string& path) {
    FileFacts f;
    struct stat st;
    // A path that cannot be looked up for whatever reason counts as not found. stat follows links,
    // so the facts are those of a link's target.
    if (::stat(path.c_str(), &st) != 0) return f;
    f.found = true;
    f.folder = S_ISDIR(st.st_mode);
    f.regular = S_ISREG(st.st_mode);
    // Looks at the owner's write bit alone, not at whether this process may write.
    f.readOnly = (st.st_mode & S_IWUSR) == 0;
    f.size = st.st_size;
    f.mtime = st.st_mtime;
    return f;
}

PiecesRead readInPieces(const std::string& path, int64_t limit,
                        const std::function<std::string(const unsigned char*, std::size_t)>& take) {
    PiecesRead r;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) { r.error = "cannot read " + path + ": " + std::strerror(errno); return r; }
    constexpr std::size_t kPiece = std::size_t(4) << 20;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);  // every byte handed on is read first
    // The loop goes on at exactly `limit` bytes, so that one more read can tell whether the file
    // holds more.
    while (r.bytes <= limit) {
        ssize_t n = ::read(fd, buffer.get(), kPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { r.error = "cannot read " + path + ": " + std::strerror(errno); break; }
        if (n == 0) break;
        // With a limit of 10 and a read of 12, `take` gets 10 bytes and r.bytes becomes 12, cut to
        // 11 at the end. The share is worked out before r.bytes moves on; once the limit is used
        // up it is 0 and `take` is not called.
        const int64_t handed = std::min<int64_t>(n, limit - r.bytes);
        r.bytes += n;
        if (handed > 0) r.error = take(buffer.get(), static_cast<std::size_t>(handed));
        if (!r.error.empty()) break;
    }
    ::close(fd);
    r.bytes = std::min(r.bytes, limit + 1);
    return r;
}

PiecesRead readInto(const std::string& path, int64_t limit, unsigned char* into) {
    PiecesRead r;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) { r.error = "cannot read " + path + ": " + std::strerror(errno); return r; }
    while (r.bytes <= limit) {
        // Asks for no more than the room left in limit + 1 bytes, so the count needs no trimming
        // afterwards.
        ssize_t n = ::read(fd, into + r.bytes, static_cast<std::size_t>(limit + 1 - r.bytes));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { r.error = "cannot read " + path + ": " + std::strerror(errno); break; }
        if (n == 0) break;
        r.bytes += n;
    }
    ::close(fd);
    return r;
}

void preferLargePages(void* p, std::size_t n) {
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    // Only whole 2 MiB blocks inside the buffer are named: one from 3 MiB to 9 MiB gives 4 MiB to
    // 8 MiB. A buffer holding no whole block gives end <= begin and no call.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kLarge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // An inode number is unique only within its device, so both are compared. If either path
    // cannot be looked up, the answer is false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// The files an interrupt removes. The handler only reads these, and only
// async-signal-safe calls run in it.
constexpr int kSlots = 4;
// Fixed storage, because the handler may not allocate or touch a std::string. A path fits up to
// 4095 bytes and its closing zero.
char gRemove[kSlots][4096];
volatile sig_atomic_t gArmed[kSlots] = {};
std::mutex gSlotsLock;
// Read and set under gSlotsLock, which each constructor calling setHandlersOnce holds.
bool gHandlersSet = false;
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The group an interrupt ends first; 0 for none. One at a time: the tools
// run one program after another.
volatile sig_atomic_t gGroup = 0;

// The tree an interrupt removes, and whether its top folder stays.
char gTree[4096];
volatile sig_atomic_t gTreeArmed = 0, gTreeKept = 0;

// The record the getdents64 call writes. `name` is only the start of a zero-terminated name, and
// `reclen` leads to the next record.
struct LinuxDirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Following ".." would lead the removal out of the folder it was given.
bool isDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Everything below the open folder `dir`, with system calls only (they are
// async-signal-safe where readdir is not), links removed as links. Passes
// repeat until one removes nothing: removing while reading may skip names.
void removeBelow(int dir, int depth) {
    // Each level takes a 2 KiB buffer on the stack and an open descriptor, so the depth is
    // bounded; what lies deeper stays, and so do the folders above it.
    if (depth > 128) return;
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(dir, 0, SEEK_SET);
        char buf[2048];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const LinuxDirent64* d = reinterpret_cast<const LinuxDirent64*>(buf + at);
                at += d->reclen;
                if (isDotOrDotDot(d->name)) continue;
                // Files and links go here. A folder makes this call fail and is opened, emptied
                // and removed below; O_NOFOLLOW keeps a link from being entered.
                if (::unlinkat(dir, d->name, 0) == 0) { removed = true; continue; }
                const int sub = ::openat(dir, d->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    removeBelow(sub, depth + 1);
                    ::close(sub);
                }
                // Only successes count towards another pass, so an entry that cannot be removed
                // does not keep the loop running.
                if (::unlinkat(dir, d->name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
    }
}

void removeArmedTree() {
    if (!gTreeArmed) return;
    const int dir = ::open(gTree, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    removeBelow(dir, 0);
    ::close(dir);
    // Fails without harm when something was left inside.
    if (!gTreeKept) ::rmdir(gTree);
}

void removeArmedAndEnd(int signal) {
    // The group goes first, as its programs could otherwise write files again after their removal.
    // At the end the signal is raised anew with its default action, so the parent process sees the
    // tool ended by that signal.
    if (gGroup > 0) endProcessGroup(gGroup);
    for (int i = 0; i < kSlots; ++i)
        if (gArmed[i]) ::unlink(gRemove[i]);
    removeArmedTree();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Signals someone chose to ignore (nohup) stay ignored.
void setHandlersOnce() {
    if (gHandlersSet) return;
    gHandlersSet = true;
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction a {};
        a.sa_handler = removeArmedAndEnd;
        sigemptyset(&a.sa_mask);
        sigaction(sig, &a, nullptr);
    }
}

} // namespace

// Only async-signal-safe calls: it also runs in the interrupt's handler.
void endProcessGroup(ProcessGroup group) {
    // kill with a group of 0 would signal the tool's own process group.
    if (group <= 0) return;
    ::kill(-group, SIGTERM);
    // Up to 200 waits of 10 ms, about two seconds, before SIGKILL. The leader's exit status is
    // dropped when it is reaped here, so a later wait cannot get it.
    for (int waited = 0; waited < 200; ++waited) {
        ::waitpid(group, nullptr, WNOHANG);  // the leader, once a zombie, still counts as in the group
        if (::kill(-group, 0) != 0) return;
        struct timespec tick = {0, 10 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
    }
    ::kill(-group, SIGKILL);
    ::waitpid(group, nullptr, 0);
}

EndedIfInterrupted::EndedIfInterrupted(ProcessGroup group) {
    std::lock_guard<std::mutex> l(gSlotsLock);
    setHandlersOnce();
    gGroup = group;
}

// Only makes the handler forget the group; the group itself is not ended.
EndedIfInterrupted::~EndedIfInterrupted() { gGroup = 0; }

TreeRemovedIfInterrupted::TreeRemovedIfInterrupted(const std::string& folder, bool keepFolder) {
    // An empty path, or one too long for the buffer, is left unarmed without a message.
    if (folder.empty() || folder.size() >= sizeof gTree) return;
    std::lock_guard<std::mutex> l(gSlotsLock);
    setHandlersOnce();
    // Disarmed while the path is replaced and armed last, so that the handler does not take up a
    // half-copied path.
    gTreeArmed = 0;
    std::memcpy(gTree, folder.c_str(), folder.size() + 1);
    gTreeKept = keepFolder;
    gTreeArmed = 1;
}

TreeRemovedIfInterrupted::~TreeRemovedIfInterrupted() { gTreeArmed = 0; }

RemovedIfInterrupted::RemovedIfInterrupted(const std::string& path) {
    if (path.empty() || path.size() >= sizeof gRemove[0]) return;
    std::lock_guard<std::mutex> l(gSlotsLock);
    setHandlersOnce();
    for (int i = 0; i < kSlots; ++i) {
        // A taken slot is passed over. When all four are taken, slot_ stays -1 and the destructor
        // has nothing to release.
        if (gArmed[i]) continue;
        std::memcpy(gRemove[i], path.c_str(), path.size() + 1);
        gArmed[i] = 1;
        slot_ = i;
        return;
    }
}

RemovedIfInterrupted::~RemovedIfInterrupted() {
    if (slot_ < 0) return;
    std::lock_guard<std::mutex> l(gSlotsLock);
    // Frees the slot for another path; the file itself is left alone.
    gArmed[slot_] = 0;
}

struct PartialFile::State {
    std::string path, tmp, error;
    int fd = -1;
    bool placed = false;
    // Destroyed with the State, after ~PartialFile has removed the file, so the name stays armed
    // until then. Once the file is renamed, the armed name no longer exists.
    std::optional<RemovedIfInterrupted> guard;
};

PartialFile::PartialFile(const std::string& path) : state_(new State) {
    State& s = *state_;
    s.path = path;
    // Beside the target, so that the rename stays within one folder. mkstemp replaces the X's in
    // this very string.
    s.tmp = path + ".partial.XXXXXX";
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    // No signal between creating the file and noting its name.
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    s.fd = ::mkstemp(&s.tmp[0]);
    if (s.fd >= 0) s.guard.emplace(s.tmp);
    // Puts back the earlier mask instead of unblocking, so signals the caller had blocked stay so.
    // pthread_sigmask returns its errors and leaves mkstemp's errno for the message below.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (s.fd < 0) s.error = "cannot create a file beside " + path + ": " + std::strerror(errno);
}

PartialFile::~PartialFile() {
    State& s = *state_;
    if (s.fd >= 0) ::close(s.fd);
    // An error in the State means no file was made. A failed putInPlace returns its error without
    // storing it there, so its leftover is removed here.
    if (!s.placed && s.error.empty()) ::unlink(s.tmp.c_str());
}

const std::string& PartialFile::error() const { return state_->error; }

std::string PartialFile::writeAt(int64_t offset, const ByteString& bytes) {
    const unsigned char* p = bytes.data();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        // pwrite leaves the shared file position alone, which lets threads write different parts
        // at once. It may take less than asked: if 6 of 10 bytes at offset 100 are taken, the next
        // call writes 4 at 106.
        const ssize_t w = ::pwrite(state_->fd, p, left, static_cast<off_t>(offset));
        if (w <= 0) return "cannot write " + state_->path + ": " + std::strerror(w < 0 ? errno : ENOSPC);
        p += w;
        left -= static_cast<std::size_t>(w);
        offset += w;
    }
    return {};
}

std::string PartialFile::putInPlace(bool executable) {
    State& s = *state_;
    std::string error;
    // mkstemp creates the file for its owner alone, so the final mode is set before others can see
    // it under its name.
    if (::fchmod(s.fd, executable ? 0755 : 0644) != 0) error = std::strerror(errno);
    const int fd = s.fd;
    // Cleared before close, so that the destructor does not close the same number again even when
    // close fails.
    s.fd = -1;
    if (::close(fd) != 0 && error.empty()) error = "cannot write " + s.path + ": " + std::strerror(errno);
    // Reached only when all went well before it; otherwise a file already under that name stays as
    // it was.
    if (error.empty() && ::rename(s.tmp.c_str(), s.path.c_str()) != 0)
        error = "cannot write " + s.path + ": " + std::strerror(errno);
    s.placed = error.empty();
    return error;
}

std::string ownExecutableFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink adds no closing zero, so the length comes from its result.
    std::string p(buf, static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/'));
}

} // namespace onesetup::tools
