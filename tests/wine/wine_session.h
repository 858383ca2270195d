// Runs Windows programs under Wine in the environment that tests/wine/wine-env
// prepared (a fresh prefix and an Xvfb display), for host-side tests.
#pragma once

#include "../cannot_run.h"
#include "hex_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace onesetup::wine {

struct Report {
    std::multimap<std::string, std::string> lines;  // "key value" lines
    std::string raw;
    int exitCode = -1;
    std::string first(const std::string& key) const {
        auto it = lines.find(key);
        return it == lines.end() ? std::string() : it->second;
    }
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> v;
        for (auto [it, end] = lines.equal_range(key); it != end; ++it) v.push_back(it->second);
        return v;
    }
    bool has(const std::string& key) const { return lines.count(key) != 0; }
};

// False (with a reason) when no prepared environment is there.
bool available(std::string* why);
// The Linux folder of the prepared Wine prefix.
std::string prefix();
// The Windows path of a Linux file, through Wine's Z: drive.
std::string windowsPath(const std::string& linuxPath);
// Runs `program args` (a Windows .exe on Linux) under wine and collects its
// "key value" output lines.
Report run(const std::string& program, const std::vector<std::string>& args, int timeoutSeconds = 600);
// Sets the display's DPI that Wine programs started from now on see (the
// prefix's HKCU\Control Panel\Desktop\LogPixels); false when it could not.
bool setDisplayDpi(int dpi);
// Whether 32-bit Windows programs can run here (Wine's i386 build through
// user-mode emulation).
bool canRun32Bit();

// The GBK bytes of a UTF-8 text, as the installer stores and shows it.
std::string gbk(const std::string& utf8);
// A whole file's bytes (empty when it cannot be read).
std::string readFile(const std::string& path);
// The file's bytes once another program has written it out: a non-empty
// file whose last line is complete. What it holds (maybe nothing) when
// `seconds` pass first.
std::string awaitFile(const std::string& path, int seconds);

} // namespace onesetup::wine

// Ends the test unless the ctest fixture has prepared a Wine environment.
#define ONESETUP_REQUIRE_WINE()                                       \
    do {                                                              \
        std::string why_;                                             \
        if (!::onesetup::wine::available(&why_)) ONESETUP_CANNOT_RUN(why_); \
    } while (0)
