// The publisher's settings file (TOML, UTF-8) for `onesetup pack`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace onesetup::tools {

// The installer's version resource; empty fields take defaults from the name.
struct VersionSettings {
    std::string productName, productVersion, fileVersion, company, description, copyright;
};

// How the installer is signed after packing. Either osslsigncode with a
// PKCS#12 file or a certificate and key, or a command of one's own in which
// {file} is the file to sign in place, {password} and {timestamp} the values
// below. The password comes only from the environment variable named here.
struct SignSettings {
    bool enabled = false;
    std::string pkcs12, certificate, key;  // absolute paths
    std::vector<std::string> command;
    std::string passwordEnv, timestamp;
    std::string caFile;                    // trust for the check after signing (a private CA)
    int64_t timeoutSeconds = 600;          // after which a signing that has not ended counts as failed
    std::string folder;                    // the settings file's folder, where the signing runs
};

// A cover picture for a display scale other than the first cover's 100 %.
struct ScaledCoverFile {
    std::string path;      // absolute
    int scalePercent = 0;  // from the name: cover@2x.png is 200
};

// Options beyond the payload's values, carried in the installer's options
// record (payload/installer_options.h). Each is off or empty by default, and
// an installer whose settings give none carries no record at all.
struct OptionSettings {
    bool startMenu = false;
    std::string startMenuFolder;
    bool uninstall = false;
    std::string uninstallDisplayName, uninstallPublisher, uninstallDisplayVersion, uninstallHelpLink;
    std::string uninstallConfirmText, uninstallDoneText;
    bool unattendedAllowed = false;
    bool highDpi = false;
    std::vector<ScaledCoverFile> extraCovers;  // the cover list after its first
    bool solidArchive = false;  // [archive] solid
};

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
    std::string privileges = "highest";  // "highest", "admin" or "user"
    std::string compression = "normal";  // "normal" or "best"
    std::string arch;                    // "x86" or "x64"; empty when the settings do not say
    VersionSettings version;
    OptionSettings options;
    SignSettings sign;
    std::string agreementTextFile, installTextFile;  // where the texts came from, if from files
    std::string settingsFile;                        // the settings file itself
};

struct SettingsRead {
    PackSettings settings;
    std::vector<std::string> errors;  // one line each, naming the key
};

SettingsRead readPackSettings(const std::string& path);

// A text file as publishers save them: UTF-8 with or without a BOM, UTF-16
// with a BOM, or GBK (what Notepad calls ANSI on a Chinese Windows). The
// text in UTF-8, or an error saying why the bytes are none of these.
struct DecodedText {
    std::string utf8;
    std::string error;
};
DecodedText decodeTextFile(const std::string& bytes);

// A commented example to start from.
extern const char kExampleSettings[];
// The one file of the starter application folder that example packs.
extern const char kStarterReadme[];

} // namespace onesetup::tools
