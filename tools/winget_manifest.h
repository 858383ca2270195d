// The Windows Package Manager's view of finished installers: the manifests
// of schema 1.10.0 that `onesetup winget` writes (version, defaultLocale,
// installer), and the detection rule a deployment tool checks. Everything
// that can be read from an installer is read from it, by the installer's
// own rules: its entry's name and values as registration writes them, the
// execution level its manifest asks for, the switches and exit codes of the
// unattended route.
#pragma once

#include "base/text.h"
#include "payload/pe_resources.h"
#include "payload/pe_section.h"

#include <string>
#include <vector>

namespace onesetup::tools {

// What winget makes of the execution level the installer's manifest asks for.
struct WingetScope {
    const char* scope;      // "machine", "user", or "" when it depends on who runs it
    const char* elevation;  // ElevationRequirement
    const char* explained;  // for inspect and the publisher's page
};
WingetScope wingetScopeFor(ExecutionLevel level);

// The lengths, in characters, that the schemas allow the texts of the
// default-locale manifest; the checks, their messages and docs/winget.md
// take them from here.
struct WingetTextLimit {
    const char* field;  // the manifest's field
    const char* flag;   // the command line's flag, or the setting it comes from
    std::size_t min, max;
};
inline constexpr WingetTextLimit kWingetTextLimits[] = {
    {"Publisher", "--publisher", 2, 256},
    {"PackageName", "--name", 2, 256},
    {"License", "--license", 3, 512},
    {"ShortDescription", "--short-description", 3, 256},
    {"Description", "--description", 3, 10000},
    {"Copyright", "[version] copyright", 3, 512},
};
// Every address field (PublisherUrl, PackageUrl, LicenseUrl,
// PublisherSupportUrl, InstallerUrl): http:// or https://, at most this long.
inline constexpr std::size_t kWingetUrlMax = 2048;

// One finished installer as winget sees it; texts in UTF-8.
struct WingetInstaller {
    std::string path;
    std::string error;  // set when the file is no sound onesetup installer
    PeArch arch = PeArch::unknown;
    std::string sha256;  // upper-case hex of the whole file
    ExecutionLevel level = ExecutionLevel::highestAvailable;
    bool unattended = false;
    bool registers = false;  // writes an Apps & Features entry
    std::string productCode;  // the entry's key name
    std::string displayName, publisher, displayVersion, helpLink;
    std::string company, copyright;  // from the version resource
};
WingetInstaller readWingetInstaller(const std::string& path, const ByteString& file);

// What the publisher gives on the command line; empty when not given.
struct WingetRequest {
    std::vector<std::string> installers;  // one, or one per architecture
    std::vector<std::string> urls;        // in the installers' order
    std::string id, outFolder, locale = "zh-CN";
    std::string packageName, publisher, license, shortDescription, description;
    std::string publisherUrl, packageUrl, licenseUrl;
    std::string detectionScript;  // a file: write the detection script instead of manifests
};

struct WingetFile {
    std::string name;  // Publisher.App.installer.yaml
    std::string text;  // UTF-8
};

struct WingetManifests {
    std::vector<WingetFile> files;
    std::vector<std::string> errors;  // each names the setting or flag to give
    std::vector<std::string> warnings;  // what was left out of the manifests
};

// `releaseDate` is YYYY-MM-DD or empty.
WingetManifests writeWingetManifests(const WingetRequest& request, const std::vector<WingetInstaller>& installers,
                                     const std::string& releaseDate);

// The uninstall entry's key below HKLM or HKCU, as the installer writes it.
std::string uninstallKeyOf(const WingetInstaller& installer);

// A PowerShell script for a deployment tool's "custom script" detection
// rule: it writes a line and ends with 0 when the entry exists in the
// 64-bit view below HKLM or HKCU and its DisplayVersion is this version or
// later (compared as a version when both are one, else as equal texts), and
// writes nothing otherwise. UTF-8 with a byte-order mark, as Windows
// PowerShell 5.1 needs it to read the Chinese names right.
std::string detectionScript(const WingetInstaller& installer);

// `onesetup winget`.
int commandWinget(int argc, char** argv);

} // namespace onesetup::tools
