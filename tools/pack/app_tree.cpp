#include "app_tree.h"

#include "gbk.h"

#include "platform/file_system.h"

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

namespace onesetup::tools {

namespace fs = std::filesystem;

namespace {

uint32_t dosTimeOf(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01, the earliest a DOS date holds
    return static_cast<uint32_t>(((tm.tm_year - 80) << 25) | ((tm.tm_mon + 1) << 21) | (tm.tm_mday << 16) |
                                 (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Folders first, each before what it holds, in name order.
std::string collect(const fs::path& dir, const std::string& prefix, const std::string& shownPrefix,
                    std::vector<AppEntry>& out) {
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
        struct stat st;
        if (::stat(child.path().c_str(), &st) != 0) return "cannot read " + child.path().string();
        AppEntry e;
        e.mtime = static_cast<uint32_t>(st.st_mtime);
        e.dosTime = dosTimeOf(st.st_mtime);
        if (S_ISDIR(st.st_mode)) {
            e.name = prefix + gbk + "/";
            e.shownName = shownPrefix + utf8 + "/";
            e.attributes = kAttributeDirectory;
            out.push_back(e);
            std::string error = collect(child.path(), e.name, e.shownName, out);
            if (!error.empty()) return error;
        } else if (S_ISREG(st.st_mode)) {
            e.source = child.path();
            e.name = prefix + gbk;
            e.shownName = shownPrefix + utf8;
            e.size = st.st_size;
            e.attributes = kAttributeArchive | ((st.st_mode & S_IWUSR) ? 0 : kAttributeReadOnly);
            out.push_back(e);
        } else {
            return shownPrefix + utf8 + " is neither a file nor a folder; leave it out of the application folder";
        }
    }
    return {};
}

} // namespace

AppTree listAppFolder(const std::string& folder, const std::string& topFolder) {
    AppTree tree;
    std::string topGbk;
    if (!utf8ToGbk(topFolder, &topGbk)) {
        tree.error = "the software name cannot be written in GBK (" + firstNonGbkCharacter(topFolder) + ")";
        return tree;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        tree.error = "the application folder " + folder + " does not exist";
        return tree;
    }
    AppEntry top;
    top.name = topGbk + "/";
    top.shownName = topFolder + "/";
    top.attributes = kAttributeDirectory;
    struct stat folderStat;
    top.mtime = ::stat(folder.c_str(), &folderStat) == 0 ? static_cast<uint32_t>(folderStat.st_mtime) : 0;
    top.dosTime = dosTimeOf(top.mtime);
    tree.entries.push_back(top);
    tree.error = collect(folder, top.name, top.shownName, tree.entries);
    return tree;
}

} // namespace onesetup::tools
