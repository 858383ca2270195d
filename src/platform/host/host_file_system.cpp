/*
 * Carries out the installer's file calls with POSIX calls. Paths go through linuxPath, which gives
 * folders registered with keepLinuxFolder their exact Linux bytes back and converts other paths
 * separator by separator. A handle's value is the file descriptor itself, and fresh_ remembers the
 * one createFile last made anew until closeFile ends it. Register kept folders and the name
 * function before using paths that depend on them, since the mapping is worked out again at each
 * call.
 */
#include "platform/host/host_file_system.h"

#include "base/gbk.h"
#include "base/path_limit.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace onesetup {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
// 369 years with 89 leap days are 134774 days, times 86400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr std::size_t kCurrentFolderLimit = kPathLimit;

int fdOf(FileHandle f) { return static_cast<int>(f.value); }

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table unchecked.
int daysInMonth(int64_t year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so that a leap day falls at the year's end and shifts no
    // month. 1980-01-01 becomes year 1979, month index 10: era 4, yoe 379, doy 306, doe 138732,
    // and 584388 + 138732 - 719468 = 3652 days.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

std::string linuxPathOf(const Text& path) {
    std::string p = path.str();
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Steps over the trail byte, which would otherwise be turned into '/' when it is 0x5C and
        // split the name.
        if (gbkCharacterLength(p, i) == 2) ++i;
        else if (p[i] == '\\') p[i] = '/';
    }
    return p;
}

Text installerPathOf(const std::string& linuxPath) {
    std::string p = linuxPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    return Text(p);
}

UnixTime unixTimeOf(FileTime t) {
    const int64_t ticks = static_cast<int64_t>(t);
    // The remainder counts 100-nanosecond ticks: 116444736000000001 gives 0 seconds and 100
    // nanoseconds.
    return {ticks / kTicksPerSecond - kSecondsFrom1601To1970, (ticks % kTicksPerSecond) * 100};
}

FileTime fileTimeOf(UnixTime t) {
    // Nanoseconds below a full 100 are dropped, as a tick cannot hold them.
    return static_cast<FileTime>((t.seconds + kSecondsFrom1601To1970) * kTicksPerSecond + t.nanoseconds / 100);
}

bool HostFileSystem::pathExists(const Text& path) {
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone does not exist here, while
    // fileExists still finds it.
    return !path.empty() && ::stat(linuxPath(path).c_str(), &st) == 0;
}

bool HostFileSystem::createFolder(const Text& path) {
    if (path.empty()) return false;
    const std::string p = linuxPath(path);
    if (::mkdir(p.c_str(), 0755) == 0) return true;
    // A folder that already exists fails here with EEXIST; just a missing parent inside a kept
    // folder goes on to the loop.
    if (errno != ENOENT || !insideKeptFolder(path)) return false;
    // A GBK reading of the kept folder may have stepped over one of its
    // separators: make the missing levels one by one.
    for (std::size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1))
        ::mkdir(p.substr(0, slash).c_str(), 0755);
    // Failures in the loop are passed over because this call decides. EEXIST counts as success
    // here: with a trailing separator the loop has already made the last level.
    return ::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST;
}

Text HostFileSystem::keepLinuxFolder(const std::string& linuxFolder) {
    Text installerForm = installerPathOf(linuxFolder);
    // Give the folder without a trailing '/': the lookups want the path to end, or a '\\' to
    // follow, right after this form. Entries are searched in the order they were added and the
    // first match wins, which matters when one kept folder lies inside another.
    kept_.emplace_back(installerForm.str(), linuxFolder);
    return installerForm;
}

bool HostFileSystem::insideKeptFolder(const Text& path) const {
    const std::string& p = path.str();
    for (const auto& [installer, linuxForm] : kept_) {
        if (p.compare(0, installer.size(), installer) != 0) continue;
        // The byte after the prefix must be a separator, so that "\\tmp\\a" covers "\\tmp\\a\\b"
        // but not "\\tmp\\ab".
        if (p.size() == installer.size() || p[installer.size()] == '\\') return true;
    }
    return false;
}

std::string HostFileSystem::linuxPath(const Text& path) const {
    const std::string& p = path.str();
    for (const auto& [installer, linuxForm] : kept_) {
        // A path shorter than the kept form fails this comparison, which keeps the index on the
        // next line in range.
        if (p.compare(0, installer.size(), installer) != 0) continue;
        if (p.size() != installer.size() && p[installer.size()] != '\\') continue;
        // The rest is empty or starts with its separator, so the two parts join without adding
        // one: "\\b" below "/tmp/a" gives "/tmp/a/b".
        return linuxForm + namesBelowKeptFolder(p.substr(installer.size()));
    }
    return linuxPathOf(path);
}

void HostFileSystem::setNamesBelowKeptFolders(std::function<std::string(const std::string&)> nameOnLinux) {
    // Applies to every kept folder, including those registered earlier; an empty function brings
    // back the plain GBK bytes.
    nameOnLinux_ = std::move(nameOnLinux);
}

// Split where Windows splits: a 0x5C trail byte belongs to its character.
std::string HostFileSystem::namesBelowKeptFolder(const std::string& rest) const {
    if (!nameOnLinux_) return linuxPathOf(Text(rest));
    std::string out, name;
    for (std::size_t i = 0; i < rest.size();) {
        const std::size_t n = gbkCharacterLength(rest, i);
        if (n == 1 && rest[i] == '\\') {
            // The leading separator meets an empty name and adds just "/", so nameOnLinux_ is
            // never handed an empty name. "\\x\\y" grows as "/", "/x/", and the last name is added
            // after the loop.
            out += (name.empty() ? std::string() : nameOnLinux_(name)) + "/";
            name.clear();
        } else {
            name.append(rest, i, n);
        }
        i += n;
    }
    return name.empty() ? out : out + nameOnLinux_(name);
}

// Linux holds read-only as missing write permission; hidden, system and
// archive have no place and are dropped.
bool HostFileSystem::setAttributes(const Text& path, uint32_t attributes) {
    const std::string p = linuxPath(path);
    struct stat st;
    if (path.empty() || ::stat(p.c_str(), &st) != 0) return false;
    const bool readOnly = attributes & kAttributeReadOnly;
    // Folders keep their execute bits even when read-only, or nothing inside them could be
    // reached.
    const mode_t mode = S_ISDIR(st.st_mode) ? (readOnly ? 0555 : 0755) : (readOnly ? 0444 : 0644);
    return ::chmod(p.c_str(), mode) == 0;
}

Text HostFileSystem::currentFolder() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return {};
    std::string p = buf;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/") p.clear();  // the root, whose "\\" the caller adds
    // The Linux length serves for the installer form too, because the conversion swaps single
    // bytes.
    if (p.size() >= kCurrentFolderLimit) return {};
    return p.empty() ? Text() : installerPathOf(p);
}

FileHandle HostFileSystem::openForReading(const Text& path) {
    if (path.empty()) return {};
    const int fd = ::open(linuxPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // The check asks the open descriptor rather than the path, so it describes the very file that
    // was opened.
    struct stat st;
    // Windows opens no folder as a file.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return {};
    }
    return {fd};
}

int64_t HostFileSystem::fileSize(FileHandle file) {
    struct stat st;
    if (!file.valid() || ::fstat(fdOf(file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int32_t HostFileSystem::readAt(FileHandle file, int64_t offset, void* buffer, int32_t n) {
    if (!file.valid() || offset < 0 || n < 0) return -1;
    int32_t done = 0;
    while (done < n) {
        // pread takes its own offset and leaves the descriptor's position alone, so reads do not
        // depend on earlier ones. It may return less than asked, hence the loop; a result below n
        // therefore means the file ended.
        const ssize_t got = ::pread(fdOf(file), static_cast<char*>(buffer) + done, static_cast<std::size_t>(n - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

FileHandle HostFileSystem::createFile(const Text& path, uint32_t attributes) {
    if (path.empty()) return {};
    const std::string p = linuxPath(path);
    // A mode of 0444 does not hinder writing through the descriptor made here, because permissions
    // are checked at opening.
    const mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0644;
    // Most files are new: made in one call, with nothing there to look at.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        // Just the latest new file is remembered; an earlier one still open is looked up by
        // isDiskFile with fstat.
        fresh_ = fd;
        return {fd};
    }
    if (errno != EEXIST) return {};
    // Windows refuses to replace a read-only file; so does this layer, also
    // for root, who could otherwise write anywhere.
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))) return {};
    // The mode matters only if the file has to be created; an existing one keeps its permissions.
    // fresh_ is not set, as the path may name a device or a pipe.
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    return fd < 0 ? FileHandle{} : FileHandle{fd};
}

bool HostFileSystem::writeAll(FileHandle file, const void* data, int32_t n) {
    if (!file.valid() || n < 0) return false;
    const char* p = static_cast<const char*>(data);
    int32_t left = n;
    while (left > 0) {
        const ssize_t w = ::write(fdOf(file), p, static_cast<std::size_t>(left));
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, or the loop might never end.
        if (w <= 0) return false;
        p += w;
        left -= static_cast<int32_t>(w);
    }
    return true;
}

bool HostFileSystem::isDiskFile(FileHandle file) {
    // A file this layer has just made anew is a regular file.
    if (file.valid() && file.value == fresh_) return true;
    struct stat st;
    return file.valid() && ::fstat(fdOf(file), &st) == 0 && S_ISREG(st.st_mode);
}

// Linux keeps no settable creation time: that one is dropped.
bool HostFileSystem::setFileTimes(FileHandle file, FileTime, FileTime access, FileTime modification) {
    if (!file.valid()) return false;
    struct timespec times[2];
    // futimens expects the access time first, then the modification time.
    const FileTime wanted[2] = {access, modification};
    for (int i = 0; i < 2; ++i) {
        if (wanted[i] == 0) {
            times[i].tv_sec = 0;
            times[i].tv_nsec = UTIME_OMIT;
        } else {
            const UnixTime u = unixTimeOf(wanted[i]);
            times[i].tv_sec = static_cast<time_t>(u.seconds);
            times[i].tv_nsec = static_cast<long>(u.nanoseconds);
        }
    }
    return ::futimens(fdOf(file), times) == 0;
}

// Through the open file, as Windows does: no path is looked up again.
bool HostFileSystem::setFileTimesAndAttributes(FileHandle file, const Text&, FileTime creation, FileTime access,
                                               FileTime modification, uint32_t attributes) {
    const bool timed = setFileTimes(file, creation, access, modification);
    const mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0644;
    // The permissions are set even when the times failed, and the result reports both. Later
    // writes through this descriptor still work after it turns read-only.
    return file.valid() && ::fchmod(fdOf(file), mode) == 0 && timed;
}

void HostFileSystem::closeFile(FileHandle file) {
    if (!file.valid()) return;
    // Linux hands out freed descriptor numbers again, so a stale fresh_ could make isDiskFile take
    // a later device or pipe for a regular file.
    if (file.value == fresh_) fresh_ = -1;
    ::close(fdOf(file));
}

// The checks Windows makes: a real month, a day that the month has, a time
// of day below 24:00:00 (the MS-DOS seconds field can say 60 and 62).
bool HostFileSystem::dosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* out) {
    // The date packs 7 bits of year, 4 of month and 5 of day: 0x5A21 is 45, 1, 1, or 2025-01-01.
    // The time packs 5, 6 and 5 bits, with seconds halved: 0x6BC5 is 13:30:10.
    const int64_t year = 1980 + (dosDate >> 9);
    const int month = (dosDate >> 5) & 0x0F;
    const int day = dosDate & 0x1F;
    const int hour = dosTime >> 11;
    const int minute = (dosTime >> 5) & 0x3F;
    const int second = (dosTime & 0x1F) * 2;
    // The month is tested before daysInMonth uses it as an index. A zero date has month 0 and is
    // refused, leaving *out untouched.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    const int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    *out = fileTimeOf({seconds, 0});
    return true;
}

bool HostFileSystem::fileExists(const Text& path) {
    // A named entry: a path that ends in a separator names none.
    if (path.empty() || path.str().back() == '\\' || path.str().back() == '/') return false;
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link counts even when its target is missing.
    return ::lstat(linuxPath(path).c_str(), &st) == 0;
}

int HostFileSystem::writeFile(const Text& path, std::initializer_list<ByteString> pieces) {
    if (path.empty()) return 0;
    int fd = ::open(linuxPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    // A failure part way leaves the file with what was written so far; no pieces at all give an
    // empty file and success.
    int result = 1;
    for (const ByteString& piece : pieces) {
        const unsigned char* p = piece.data();
        std::size_t left = static_cast<std::size_t>(piece.size());
        while (left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w <= 0) { result = 0; break; }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        if (!result) break;
    }
    // Some file systems report a failed write only at closing, so this result counts too.
    if (::close(fd) != 0) result = 0;
    return result;
}

// unlink removes no folders, and of a symbolic link it removes the link, not its target.
int HostFileSystem::deleteFile(const Text& path) { return ::unlink(linuxPath(path).c_str()) == 0 ? 1 : 0; }

bool HostFileSystem::isFile(const Text& path) {
    struct stat st;
    return ::stat(linuxPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

class HostAsideThread : public AsideThread {
public:
    // Destroying a std::thread that is still joinable ends the program, so the work is waited for
    // first.
    ~HostAsideThread() override { join(); }

    bool start(std::function<void()> work) override {
        // One piece of work at a time: after join() the object can be started again.
        if (thread_.joinable()) return false;
        thread_ = std::thread(std::move(work));
        return true;
    }
    void join() override {
        if (thread_.joinable()) thread_.join();
    }
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }
    void wait() override {
        // The caller already holds the mutex through lock(), so it is adopted, not locked again;
        // release() then leaves it locked for the caller's own unlock().
        std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
        changed_.wait(held);
        held.release();
    }
    // Change the shared state under the lock before calling this, or a waiter that has just tested
    // it may miss the wake-up.
    void notifyAll() override { changed_.notify_all(); }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace

// pread and the date conversion hold no state, so the archive can be read
// on a thread of its own.
std::unique_ptr<AsideThread> HostFileSystem::threadForReading() { return std::make_unique<HostAsideThread>(); }

} // namespace onesetup
