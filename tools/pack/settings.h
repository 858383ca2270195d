// The publisher's settings file (TOML, UTF-8) for `onesetup pack`.
#pragma once

#include <string>
#include <vector>

namespace onesetup::tools {

struct PackSettings {
    std::string name;                 // software name: uninstall key, top-level folder
    std::string folder;               // application folder (absolute), or
    std::string zip;                  // a ready ZIP file (absolute)
    std::string agreementTitle, agreementText;
    std::string installTitle, installText;
    std::string icon, cover;          // absolute paths, may be empty
    std::string runProgram, runArguments;  // program below the application folder
    std::vector<std::string> processesToEnd;
    std::string shortcutTarget, shortcutName, shortcutDescription;
    std::string helpPage;
};

struct SettingsRead {
    PackSettings settings;
    std::vector<std::string> errors;  // one line each, naming the key
};

SettingsRead readPackSettings(const std::string& path);

// A commented example to start from.
extern const char kExampleSettings[];

} // namespace onesetup::tools
