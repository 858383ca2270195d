/*
 * Runs Windows programs under Wine from a Linux test and turns what they print into a report.
 * ONESETUP_WINE_ENV names a folder whose env file describes the Wine environment: commands source
 * it in a shell before starting wine64, while the prefix lookup reads it as text. The availability
 * check comes first, since the others do not report a missing env file themselves.
 */
#include "wine_session.h"

#include "gbk.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>

namespace onesetup::wine {

namespace {

// An unset variable becomes an empty string, since std::string cannot be built from null.
std::string envDir() {
    const char* d = std::getenv("ONESETUP_WINE_ENV");
    return d ? d : "";
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

} // namespace

// `why` is written only when the answer is false.
bool available(std::string* why) {
    std::string dir = envDir();
    struct stat st;
    if (dir.empty()) { *why = "ONESETUP_WINE_ENV is not set (run through ctest)"; return false; }
    if (stat((dir + "/env").c_str(), &st) != 0) { *why = "no Wine environment in " + dir; return false; }
    return true;
}

std::string prefix() {
    std::ifstream in(envDir() + "/env");
    std::string line;
    // Skips the 11 characters of "WINEPREFIX=" and takes the rest of the line as it stands, with
    // no shell expansion.
    while (std::getline(in, line))
        if (line.rfind("WINEPREFIX=", 0) == 0) return line.substr(11);
    return {};
}

// Wine maps Z: to the Linux root by default, so the path must be absolute: /tmp/a becomes
// Z:\tmp\a.
std::string windowsPath(const std::string& linuxPath) {
    std::string p = "Z:" + linuxPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

Report run(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds) {
    std::string cmd = "set -a; . " + shellQuote(envDir() + "/env") + "; set +a; timeout " +
                      std::to_string(timeoutSeconds) + " /usr/lib/wine/wine64 " + shellQuote(program);
    for (const std::string& a : args) cmd += " " + shellQuote(a);
    // Wine's own diagnostics go to stderr and would otherwise mix with the report lines.
    cmd += " 2>/dev/null";
    Report r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.raw.append(buf, n);
    // The pipe is read to its end first; closing it then waits for the shell and yields its
    // status.
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(r.raw);
    std::string line;
    while (std::getline(in, line)) {
        // Windows programs may end lines in \r\n: "exit 0\r" is stored as "exit" with "0", and a
        // line without a space gets an empty value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t sp = line.find(' ');
        r.lines.emplace(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    }
    return r;
}

bool setDisplayDpi(int dpi) {
    std::string cmd = "set -a; . " + shellQuote(envDir() + "/env") +
                      "; set +a; timeout 120 /usr/lib/wine/wine64 reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels "
                      "/t REG_DWORD /d " + std::to_string(dpi) + " /f >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool canRun32Bit() {
    struct stat st;
    return stat("/proc/sys/fs/binfmt_misc/qemu-i386", &st) == 0 && stat("/usr/lib/wine/wine", &st) == 0;
}

std::string gbk(const std::string& utf8) {
    std::string out;
    tools::utf8ToGbk(utf8, &out);
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string awaitFile(const std::string& path, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string bytes = readFile(path);
    // A closing newline marks the file as complete. Until then it is read afresh every 50 ms, and
    // at the deadline the caller gets whatever is there, possibly nothing.
    while ((bytes.empty() || bytes.back() != '\n') && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bytes = readFile(path);
    }
    return bytes;
}

} // namespace onesetup::wine
