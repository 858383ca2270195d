#include "app_tree.h"

#include "file_io.h"
#include "gbk.h"

#include "platform/file_system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace onesetup::tools {

namespace fs = std::filesystem;

namespace {

// Under SOURCE_DATE_EPOCH (the reproducible-builds convention) no time
// written is later than it, and DOS times are told in UTC instead of the
// builder's zone: a checkout packed anywhere gives the same bytes.
void setTimes(AppEntry& e, int64_t mtime) {
    const int64_t epoch = sourceDateEpoch();
    if (epoch >= 0 && mtime > epoch) mtime = epoch;
    std::time_t t = static_cast<std::time_t>(mtime);
    std::tm tm{};
#ifdef _WIN32
    epoch >= 0 ? gmtime_s(&tm, &t) : localtime_s(&tm, &t);
#else
    epoch >= 0 ? gmtime_r(&t, &tm) : localtime_r(&t, &tm);
#endif
    e.mtime = static_cast<uint32_t>(mtime);
    if (tm.tm_year < 80) {
        e.dosTime = (1u << 21) | (1u << 16);  // 1980-01-01, the earliest a DOS date holds
        return;
    }
    e.dosTime = static_cast<uint32_t>(((tm.tm_year - 80) << 25) | ((tm.tm_mon + 1) << 21) | (tm.tm_mday << 16) |
                                      (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Folders first, each before what it holds, in name order.
std::string collect(const fs::path& dir, const std::string& prefix, const std::string& shownPrefix,
                    std::vector<AppEntry>& out) {
    std::error_code ec;
    std::vector<std::string> children;  // UTF-8 names
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(utf8Path(it->path().filename()));
    if (ec) return "cannot read the folder " + utf8Path(dir) + ": " + ec.message();
    // Byte order of the UTF-8 names: the same on every system.
    std::sort(children.begin(), children.end());
    for (const std::string& utf8 : children) {
        const fs::path child = dir / pathFromUtf8(utf8);
        std::string gbk;
        if (!utf8ToGbk(utf8, &gbk))
            return "the file name " + shownPrefix + utf8 + " cannot be written in GBK (" + firstNonGbkCharacter(utf8) +
                   "); rename it";
        const FileFacts st = fileFacts(utf8Path(child));
        if (!st.found) return "cannot read " + utf8Path(child);
        AppEntry e;
        setTimes(e, st.mtime);
        if (st.folder) {
            e.name = prefix + gbk + "/";
            e.shownName = shownPrefix + utf8 + "/";
            e.attributes = kAttributeDirectory;
            out.push_back(e);
            std::string error = collect(child, e.name, e.shownName, out);
            if (!error.empty()) return error;
        } else if (st.regular) {
            e.source = child;
            e.name = prefix + gbk;
            e.shownName = shownPrefix + utf8;
            e.size = st.size;
            e.attributes = kAttributeArchive | (st.readOnly ? kAttributeReadOnly : 0);
            out.push_back(e);
        } else {
            return shownPrefix + utf8 + " is neither a file nor a folder; leave it out of the application folder";
        }
    }
    return {};
}

} // namespace

int64_t sourceDateEpoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text || std::strlen(text) > 18) return -1;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9') return -1;
    return std::strtoll(text, nullptr, 10);
}

AppTree listAppFolder(const std::string& folder, const std::string& topFolder) {
    AppTree tree;
    std::string topGbk;
    if (!utf8ToGbk(topFolder, &topGbk)) {
        tree.error = "the software name cannot be written in GBK (" + firstNonGbkCharacter(topFolder) + ")";
        return tree;
    }
    const FileFacts folderFacts = fileFacts(folder);
    if (!folderFacts.folder) {
        tree.error = "the application folder " + folder + " does not exist";
        return tree;
    }
    AppEntry top;
    top.name = topGbk + "/";
    top.shownName = topFolder + "/";
    top.attributes = kAttributeDirectory;
    setTimes(top, folderFacts.mtime);
    tree.entries.push_back(top);
    tree.error = collect(pathFromUtf8(folder), top.name, top.shownName, tree.entries);
    return tree;
}

} // namespace onesetup::tools
