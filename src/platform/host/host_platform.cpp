#include "platform/host/host_platform.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace onesetup {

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

} // namespace onesetup
