#include "app_tree.h"

#include "file_io.h"
#include "gbk.h"
#include "zip_layout.h"

#include "base/gbk.h"
#include "platform/file_system.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace onesetup::tools {

namespace fs = std::filesystem;

namespace {

// MS-DOS dates run from 1980 to 2107 (seven bits of years).
constexpr int kFirstDosYear = 1980, kLastDosYear = 2107;
// 1980-01-01 00:00 UTC; a breakdown that fails is taken as before or after it.
constexpr int64_t kFirstDosSecond = 315532800;

bool brokenDown(int64_t seconds, bool utc, std::tm* tm) {
    const std::time_t t = static_cast<std::time_t>(seconds);
#ifdef _WIN32
    return (utc ? gmtime_s(tm, &t) : localtime_s(tm, &t)) == 0;
#else
    return (utc ? gmtime_r(&t, tm) : localtime_r(&t, tm)) != nullptr;
#endif
}

std::string dateOf(int64_t seconds) {
    std::tm tm{};
    if (!brokenDown(seconds, true, &tm)) return seconds < 0 ? "before 1970" : "after 3000";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

uint32_t dosTimeOf(const std::tm& tm) {
    return static_cast<uint32_t>(((tm.tm_year - 80) << 25) | ((tm.tm_mon + 1) << 21) | (tm.tm_mday << 16) |
                                 (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// The one place the times written into the archive are settled. Under
// SOURCE_DATE_EPOCH (the reproducible-builds convention) no time is later
// than it, and DOS times are told in UTC instead of the builder's zone: a
// checkout packed anywhere gives the same bytes. A time either field cannot
// hold is clamped into its range, never wrapped, and the publisher is told.
void setTimes(AppEntry& e, int64_t seconds, std::vector<std::string>& warnings) {
    const int64_t epoch = sourceDateEpoch();
    if (epoch >= 0 && seconds > epoch) seconds = epoch;

    const int64_t ut = std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX);
    e.mtime = static_cast<uint32_t>(static_cast<int32_t>(ut));

    std::tm tm{};
    const bool known = brokenDown(seconds, epoch >= 0, &tm);
    const bool early = known ? tm.tm_year + 1900 < kFirstDosYear : seconds < kFirstDosSecond;
    const bool late = known ? tm.tm_year + 1900 > kLastDosYear : seconds >= kFirstDosSecond;
    if (early) {
        tm = std::tm{};
        tm.tm_year = kFirstDosYear - 1900;
        tm.tm_mday = 1;
    } else if (late) {
        tm = std::tm{};
        tm.tm_year = kLastDosYear - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
    }
    e.dosTime = dosTimeOf(tm);

    if (ut != seconds)
        warnings.push_back(e.shownName + ": dated " + dateOf(seconds) +
                           ", beyond the times the archive holds; it installs dated " + dateOf(ut));
    else if (early || late)
        warnings.push_back(e.shownName + ": dated " + dateOf(seconds) +
                           ", outside the MS-DOS dates of a ZIP file (1980 to 2107); tools other than the installer "
                           "show it clamped");
}

// A "\\" byte in a Linux name is a separator to Windows: the file would
// install in a folder of its own.
bool holdsBackslash(const std::string& gbk) {
    for (std::size_t i = 0; i < gbk.size(); i += gbkCharacterLength(gbk, i))
        if (gbk[i] == '\\') return true;
    return false;
}

struct LeftOut {
    std::string path;
    int64_t size;
};

struct Walk {
    std::vector<LeftOut> leaveOut;  // existing files only
    std::vector<AppEntry>* out;
    std::vector<std::string>* warnings;
    std::vector<std::string>* refused;
};

// Only a file of the same size can be one of them: the identity is asked
// for those alone, which on Windows costs an open each.
bool isLeftOut(const std::string& path, const FileFacts& st, const Walk& w) {
    for (const LeftOut& l : w.leaveOut)
        if (l.size == st.size && sameFile(path, l.path)) return true;
    return false;
}

// Folders first, each before what it holds, in name order.
std::string collect(const fs::path& dir, const std::string& prefix, const std::string& shownPrefix, Walk& w) {
    std::error_code ec;
    std::vector<std::string> children;  // UTF-8 names
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(utf8Path(it->path().filename()));
    // Named and passed over, so that the run still names every other problem.
    if (ec) {
        w.refused->push_back("cannot read the folder " + utf8Path(dir) + ": " + ec.message());
        return {};
    }
    // Byte order of the UTF-8 names: the same on every system.
    std::sort(children.begin(), children.end());
    for (const std::string& utf8 : children) {
        const fs::path child = dir / pathFromUtf8(utf8);
        const std::string childPath = utf8Path(child);
        // A name that cannot be packed is named and left out, so that one
        // run lists every such name and the checks after the archive still run.
        std::string gbk;
        if (!isUtf8(utf8)) {
            w.refused->push_back("the file name " + shownPrefix + withBadBytesShown(utf8) + " is not valid UTF-8; rename it");
            continue;
        }
        if (!utf8ToGbk(utf8, &gbk)) {
            w.refused->push_back("the file name " + shownPrefix + utf8 + " cannot be written in GBK (" +
                                 firstNonGbkCharacter(utf8) + "); rename it");
            continue;
        }
        if (holdsBackslash(gbk)) {
            w.refused->push_back(shownPrefix + utf8 + ": holds a \\, which Windows takes as a folder separator; rename it");
            continue;
        }
        // Judged by the name alone, before the file is looked at: on Windows
        // a device name finds the device, not the file, so whether it is a
        // folder is not known there.
        const NameVerdict verdict = checkInstallableName(Text(gbk));
        if (!verdict.ok()) {
            w.refused->push_back(nameRefusal(prefix + gbk, verdict));
            continue;
        }
        const FileFacts st = fileFacts(childPath);
        if (!st.found) {
            std::error_code why;
            (void)fs::status(child, why);  // only the reason is wanted
            w.refused->push_back("cannot read " + childPath + (why ? ": " + why.message() : std::string()) +
                                 (fs::is_symlink(fs::symlink_status(child, why)) ? " (a link to nothing, or a loop)" : "") +
                                 "; mend it or leave it out of the application folder");
            continue;
        }
        if (st.regular && isLeftOut(childPath, st, w)) {
            w.warnings->push_back(shownPrefix + utf8 + ": left out, it is the installer being written");
            continue;
        }
        AppEntry e;
        e.shownName = shownPrefix + utf8;
        if (st.folder) {
            e.name = prefix + gbk + "/";
            e.shownName += "/";
            e.attributes = kAttributeDirectory;
            setTimes(e, st.mtime, *w.warnings);
            w.out->push_back(e);
            std::string error = collect(child, e.name, e.shownName, w);
            if (!error.empty()) return error;
        } else if (st.regular) {
            if (st.size > kLargestStoredFile) {
                w.refused->push_back(e.shownName + ": " + std::to_string(st.size) + " bytes; a file in the installer's "
                                     "archive (a ZIP without Zip64) holds at most " +
                                     std::to_string(kLargestStoredFile) + " bytes, just under 4 GiB");
                continue;
            }
            e.source = child;
            e.name = prefix + gbk;
            e.size = st.size;
            e.attributes = kAttributeArchive | (st.readOnly ? kAttributeReadOnly : 0);
            setTimes(e, st.mtime, *w.warnings);
            w.out->push_back(e);
        } else {
            w.refused->push_back(shownPrefix + utf8 +
                                 " is neither a file nor a folder; leave it out of the application folder");
        }
    }
    return {};
}

} // namespace

std::string changedWhilePacking(const AppEntry& e, int64_t bytesNow) {
    return utf8Path(e.source) + " changed while being packed (" + std::to_string(e.size) + " bytes when listed, " +
           (bytesNow > e.size ? std::string("more") : std::to_string(bytesNow)) +
           " now); pack again once nothing writes to it";
}

std::string unreadWhilePacking(const AppEntry& e, const std::string& readError) {
    return fileFacts(utf8Path(e.source)).found ? readError : readError + " (did it vanish while packing?)";
}

SourceDateEpoch readSourceDateEpoch(const char* value) {
    SourceDateEpoch r;
    if (!value || !*value) return r;
    const std::string text = value;
    bool digits = true;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    if (!digits) {
        r.error = "SOURCE_DATE_EPOCH: \"" + text +
                  "\" is not a number of seconds since 1970 (digits only, as `git log -1 --format=%ct` gives)";
        return r;
    }
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
    constexpr int64_t kLatest = 0xFFFFFFFF;  // 2106-02-07, the PE time stamp's last second
    if (text.size() - first > 10 || std::strtoll(text.c_str() + first, nullptr, 10) > kLatest) {
        r.error = "SOURCE_DATE_EPOCH: " + text + " is past " + std::to_string(kLatest) +
                  " (2106-02-07), the latest time the installer's time stamp holds";
        return r;
    }
    r.seconds = std::strtoll(text.c_str() + first, nullptr, 10);
    return r;
}

SourceDateEpoch sourceDateEpochSetting() { return readSourceDateEpoch(std::getenv("SOURCE_DATE_EPOCH")); }

int64_t sourceDateEpoch() { return sourceDateEpochSetting().seconds; }

AppTree listAppFolder(const std::string& folder, const std::string& topFolder, const std::vector<std::string>& leaveOut) {
    AppTree tree;
    std::string topGbk;
    if (!utf8ToGbk(topFolder, &topGbk)) {
        tree.error = "the software name cannot be written in GBK (" + firstNonGbkCharacter(topFolder) + ")";
        return tree;
    }
    const FileFacts folderFacts = fileFacts(folder);
    if (!folderFacts.folder) {
        tree.error = "folder: the application folder " + folder + " does not exist";
        return tree;
    }
    Walk w;
    w.out = &tree.entries;
    w.warnings = &tree.warnings;
    w.refused = &tree.refused;
    for (const std::string& path : leaveOut) {
        const FileFacts f = fileFacts(path);
        if (f.regular) w.leaveOut.push_back({path, f.size});
    }
    AppEntry top;
    top.name = topGbk + "/";
    top.shownName = topFolder + "/";
    top.attributes = kAttributeDirectory;
    setTimes(top, folderFacts.mtime, tree.warnings);
    tree.entries.push_back(top);
    tree.error = collect(pathFromUtf8(folder), top.name, top.shownName, w);
    return tree;
}

} // namespace onesetup::tools
