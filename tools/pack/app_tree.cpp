#include "app_tree.h"

#include "gbk.h"

#include "base/gbk.h"
#include "platform/file_system.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <sys/stat.h>

namespace onesetup::tools {

namespace fs = std::filesystem;

namespace {

// MS-DOS dates run from 1980 to 2107 (seven bits of years).
constexpr int kFirstDosYear = 1980, kLastDosYear = 2107;

uint32_t dosTimeOf(const std::tm& tm) {
    return static_cast<uint32_t>(((tm.tm_year - 80) << 25) | ((tm.tm_mon + 1) << 21) | (tm.tm_mday << 16) |
                                 (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::string dateOf(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

struct Identity {
    dev_t device;
    ino_t inode;
};

bool isOneOf(const struct stat& st, const std::vector<Identity>& files) {
    for (const Identity& f : files)
        if (f.device == st.st_dev && f.inode == st.st_ino) return true;
    return false;
}

// A "\\" byte in a Linux name is a separator to Windows: the file would
// install in a folder of its own.
bool holdsBackslash(const std::string& gbk) {
    for (std::size_t i = 0; i < gbk.size(); i += gbkCharacterLength(gbk, i))
        if (gbk[i] == '\\') return true;
    return false;
}

struct Walk {
    std::vector<Identity> leaveOut;
    std::vector<AppEntry>* out;
    std::vector<std::string>* warnings;
};

void noteTimes(const AppEntry& e, int64_t seconds, const ArchiveTimes& t, std::vector<std::string>& warnings) {
    if (t.utClamped)
        warnings.push_back(e.shownName + ": dated " + dateOf(seconds) +
                           ", beyond the times the archive holds; it installs dated " +
                           dateOf(static_cast<int32_t>(t.mtime)));
    else if (t.dosClamped)
        warnings.push_back(e.shownName + ": dated " + dateOf(seconds) +
                           ", outside the MS-DOS dates of a ZIP file (1980 to 2107); tools other than the installer "
                           "show it clamped");
}

// Folders first, each before what it holds, in name order.
std::string collect(const fs::path& dir, const std::string& prefix, const std::string& shownPrefix, Walk& w) {
    std::error_code ec;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(*it);
    if (ec) return "cannot read the folder " + dir.string() + ": " + ec.message();
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const fs::directory_entry& child : children) {
        std::string utf8 = child.path().filename().string(), gbk;
        if (!utf8ToGbk(utf8, &gbk))
            return "the file name " + shownPrefix + utf8 + " cannot be written in GBK (" + firstNonGbkCharacter(utf8) +
                   "); rename it";
        if (holdsBackslash(gbk))
            return shownPrefix + utf8 + ": holds a \\, which Windows takes as a folder separator; rename it";
        struct stat st;
        if (::stat(child.path().c_str(), &st) != 0) return "cannot read " + child.path().string();
        if (isOneOf(st, w.leaveOut)) {
            w.warnings->push_back(shownPrefix + utf8 + ": left out, it is the installer being written");
            continue;
        }
        AppEntry e;
        e.shownName = shownPrefix + utf8;
        ArchiveTimes times = archiveTimesOf(st.st_mtime);
        e.mtime = times.mtime;
        e.dosTime = times.dosTime;
        if (S_ISDIR(st.st_mode)) {
            e.name = prefix + gbk + "/";
            e.shownName += "/";
            e.attributes = kAttributeDirectory;
            noteTimes(e, st.st_mtime, times, *w.warnings);
            w.out->push_back(e);
            std::string error = collect(child.path(), e.name, e.shownName, w);
            if (!error.empty()) return error;
        } else if (S_ISREG(st.st_mode)) {
            e.source = child.path();
            e.name = prefix + gbk;
            e.size = st.st_size;
            e.attributes = kAttributeArchive | ((st.st_mode & S_IWUSR) ? 0 : kAttributeReadOnly);
            noteTimes(e, st.st_mtime, times, *w.warnings);
            w.out->push_back(e);
        } else {
            return shownPrefix + utf8 + " is neither a file nor a folder; leave it out of the application folder";
        }
    }
    return {};
}

} // namespace

ArchiveTimes archiveTimesOf(int64_t seconds) {
    ArchiveTimes t;
    int64_t ut = std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX);
    t.utClamped = ut != seconds;
    t.mtime = static_cast<uint32_t>(static_cast<int32_t>(ut));
    std::time_t local = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&local, &tm);
    if (tm.tm_year + 1900 < kFirstDosYear) {
        tm = std::tm{};
        tm.tm_year = kFirstDosYear - 1900;
        tm.tm_mday = 1;
        t.dosClamped = true;
    } else if (tm.tm_year + 1900 > kLastDosYear) {
        tm = std::tm{};
        tm.tm_year = kLastDosYear - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
        t.dosClamped = true;
    }
    t.dosTime = dosTimeOf(tm);
    return t;
}

AppTree listAppFolder(const std::string& folder, const std::string& topFolder, const std::vector<std::string>& leaveOut) {
    AppTree tree;
    std::string topGbk;
    if (!utf8ToGbk(topFolder, &topGbk)) {
        tree.error = "the software name cannot be written in GBK (" + firstNonGbkCharacter(topFolder) + ")";
        return tree;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        tree.error = "folder: the application folder " + folder + " does not exist";
        return tree;
    }
    Walk w;
    w.out = &tree.entries;
    w.warnings = &tree.warnings;
    for (const std::string& path : leaveOut) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) w.leaveOut.push_back({st.st_dev, st.st_ino});
    }
    AppEntry top;
    top.name = topGbk + "/";
    top.shownName = topFolder + "/";
    top.attributes = kAttributeDirectory;
    struct stat folderStat;
    ArchiveTimes times = archiveTimesOf(::stat(folder.c_str(), &folderStat) == 0 ? folderStat.st_mtime : 0);
    top.mtime = times.mtime;
    top.dosTime = times.dosTime;
    tree.entries.push_back(top);
    tree.error = collect(folder, top.name, top.shownName, w);
    return tree;
}

} // namespace onesetup::tools
