#include "platform/host/host_platform.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace onesetup {

std::string hostPath(const Text& path) {
    std::string p = path.str();
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

Text HostPlatform::ownExecutableName() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    return Text(path.substr(path.rfind('/') + 1));
}

int HostPlatform::showMessageBox(const Text& text, const Text& caption, uint32_t) {
    std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
    return 1;
}

void HostPlatform::exitProcess(int32_t exitCode) { std::exit(exitCode); }

// The host runs tools and tests, which have no folder picker and never open
// a browser.
Text HostPlatform::browseForFolder(const Text&) { return {}; }
void HostPlatform::openWebAddress(const Text&) {}

bool HostPlatform::fileExists(const Text& path) {
    // A named entry: a path that ends in a separator names none.
    if (path.empty() || path.str().back() == '\\' || path.str().back() == '/') return false;
    struct stat st;
    return ::lstat(hostPath(path).c_str(), &st) == 0;
}

int HostPlatform::writeFile(const Text& path, std::initializer_list<ByteString> pieces) {
    if (path.empty()) return 0;
    int fd = ::open(hostPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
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
    if (::close(fd) != 0) result = 0;
    return result;
}

int HostPlatform::deleteFile(const Text& path) { return ::unlink(hostPath(path).c_str()) == 0 ? 1 : 0; }

} // namespace onesetup
