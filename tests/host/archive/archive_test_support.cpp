/*
 * Gives the archive tests a private folder on the real disk and ways to check what landed in it.
 * Scratch owns that folder from construction to destruction and hands out host paths or engine
 * paths. The free functions take host paths, so they look at results without going through the
 * engine's file layer.
 */
#include "archive_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace onesetup::test {

Scratch::Scratch() {
    char pattern[] = "/tmp/onesetup-archive-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = made;
}

Scratch::~Scratch() {
    std::error_code ec;
    // An entry gets its owner rights back before the increment descends into it; a locked folder
    // could otherwise be neither walked nor emptied by remove_all. Errors go to ec because a
    // destructor must not throw.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
}

std::string Scratch::linux(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
}

Text Scratch::put(const std::string& relative, const std::string& bytes) const {
    const std::string p = linux(relative);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return installerPathOf(p);
}

std::string readLinuxFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool linuxPathExists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> listTree(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace onesetup::test
