/*
 * Turns one or two finished installers into the three winget manifests of a package, or one
 * installer into a PowerShell detection script. The command parses its arguments, reads the
 * installers' bytes into plain records and hands those to one of two generators, which return text
 * and touch no disk. What the manifests say of an installer comes from the file itself, so they
 * agree with what it will register. Problems travel as strings in the records and are reported
 * before a manifest is written. A record must therefore be checked for an error before its other
 * fields are used.
 */
#include "winget_manifest.h"

#include "app_tree.h"
#include "file_io.h"
#include "gbk.h"
#include "version.h"
#include "version_resource.h"

#include "install/exit_code.h"
#include "install/installer_state.h"
#include "install/registration.h"
#include "payload/installer_options.h"
#include "payload/payload_format.h"
#include "platform/lifecycle_platform.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace onesetup::tools {

namespace {

// Goes into both the schema address in the header and the ManifestVersion field, so the two cannot
// drift apart. It is written without quotes: with two dots YAML reads it as a string, not as a
// number.
const char kManifestVersion[] = "1.10.0";

// Text that does not convert comes back empty, which the callers cannot tell from a value that was
// never set.
std::string utf8Of(const Text& gbk) {
    std::string out;
    return gbkToUtf8(gbk.str(), &out) ? out : std::string();
}

// Upper-case hex, two digits a byte, so a SHA-256 gives 64 characters. The zero padding matters:
// byte 0x0A must become 0A, not A.
std::string sha256Hex(const ByteString& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), static_cast<std::size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", digest[i]);
        hex += two;
    }
    return hex;
}

// Characters, not bytes, as the schemas' lengths count them.
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a character counts once
    // by its first byte. A Chinese character of three bytes adds 1, not 3.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// A YAML double-quoted scalar: the JSON escapes, which YAML reads alike.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The name must match a table row exactly. An unknown one gets the first row's limits rather than
// an error, so a new call needs its row in kWingetTextLimits.
const WingetTextLimit& limitOf(const char* field) {
    for (const WingetTextLimit& l : kWingetTextLimits)
        if (std::strcmp(l.field, field) == 0) return l;
    return kWingetTextLimits[0];
}

// Both ends are inclusive. An empty string passes only where the minimum is 0.
bool fits(const WingetTextLimit& l, const std::string& utf8) {
    return characters(utf8) >= l.min && characters(utf8) <= l.max;
}

std::string lengths(const WingetTextLimit& l) {
    return std::to_string(l.min) + " to " + std::to_string(l.max) + " characters";
}

bool isWebAddress(const std::string& s) {
    auto starts = [&](const char* p) {
        const std::size_t n = std::strlen(p);
        if (s.size() <= n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
        return true;
    };
    return (starts("http://") || starts("https://")) && characters(s) <= kWingetUrlMax;
}

// The package identifier's rule: two to eight parts joined by dots, each
// of 1 to 32 characters without blanks or the characters no file name holds.
bool isPackageIdentifier(const std::string& id) {
    // This limit counts bytes, while the limit of 32 for a part counts characters.
    if (id.size() > 128) return false;
    std::size_t parts = 0, part = 0;
    for (std::size_t i = 0; i <= id.size(); ++i) {
        // One step past the end a dot is supplied, so the last part is closed by the same code as
        // the others. "A.B" ends with parts at 2; "A." fails because the supplied dot finds an
        // empty part.
        const unsigned char c = i < id.size() ? static_cast<unsigned char>(id[i]) : '.';
        if (c == '.') {
            if (part == 0 || part > 32) return false;
            ++parts, part = 0;
            continue;
        }
        // The first test must come before strchr, which would find a zero byte at the list's own
        // terminator.
        if (c <= 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
        if ((c & 0xC0) != 0x80) ++part;
    }
    return parts >= 2 && parts <= 8;
}

// Looser than the identifier: blanks and dots are free, so "1.0 beta" passes. Control characters
// are refused, as are those a file name cannot hold.
bool isPackageVersion(const std::string& v) {
    if (v.empty() || characters(v) > 128) return false;
    for (unsigned char c : v)
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
    return true;
}

// Letters in parts of 1 to 8 joined by hyphens, 2 to 20 bytes in total. This checks the form, not
// whether such a language exists. The result also becomes part of a file name.
bool isLocale(const std::string& l) {
    if (l.size() < 2 || l.size() > 20) return false;
    std::size_t part = 0;
    for (std::size_t i = 0; i <= l.size(); ++i) {
        // A hyphen is supplied after the end to close the last part, so "zh-" fails on an empty
        // part just as "-CN" does.
        const char c = i < l.size() ? l[i] : '-';
        if (c == '-') {
            if (part == 0 || part > 8) return false;
            part = 0;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            ++part;
        } else {
            return false;
        }
    }
    return true;
}

// Anything but x64 reads as x86. That holds because readWingetInstaller has already turned an
// unknown architecture into an error, which stops the manifests before this is called.
const char* archName(PeArch arch) { return arch == PeArch::x64 ? "x64" : "x86"; }

// Collects a manifest line by line. The value given to line goes in as it is, so the caller quotes
// anything that comes from a user or an installer; optional does its own quoting and leaves out an
// empty value.
struct Yaml {
    std::string text;
    void line(int indent, const std::string& key, const std::string& value) {
        text += std::string(static_cast<std::size_t>(indent), ' ') + key + ": " + value + "\n";
    }
    void optional(int indent, const std::string& key, const std::string& value) {
        if (!value.empty()) line(indent, key, quoted(value));
    }
};

// The type must equal the ManifestType of the body it precedes, since it selects the schema an
// editor checks the file against.
std::string header(const char* type) {
    return "# Created with " + versionLine() + "\n# yaml-language-server: $schema=https://aka.ms/winget-manifest." +
           type + "." + kManifestVersion + ".schema.json\n\n";
}

} // namespace

// Maps the execution level in the program's manifest to winget's scope, its elevation rule and a
// sentence for people. The empty scope of the last case means that it depends on who runs the
// installer; writeWingetManifests then leaves the Scope line out.
WingetScope wingetScopeFor(ExecutionLevel level) {
    switch (level) {
    case ExecutionLevel::requireAdministrator:
        return {"machine", "elevatesSelf", "machine (Windows asks for administrator rights, the installer writes below HKLM)"};
    case ExecutionLevel::asInvoker:
        return {"user", "elevationProhibited",
                "user (an elevated start would install for the machine, so winget must not start it elevated)"};
    case ExecutionLevel::highestAvailable:
        break;
    }
    return {"", "elevatesSelf",
            "not stated (machine when an administrator confirms the prompt, user when a standard user runs it)"};
}

// Never fails outright: a problem goes into error and the remaining fields keep their defaults.
// The path is set first, so later messages can name the file in either case.
WingetInstaller readWingetInstaller(const std::string& path, const ByteString& file) {
    WingetInstaller w;
    w.path = path;
    const PeFileInfo info = inspectPeFile(file);
    if (!info.error.empty()) {
        w.error = path + ": " + info.error;
        return w;
    }
    // Checked before the configuration is loaded, so an ordinary program is told that it is no
    // installer instead of being called damaged.
    if (!info.hasPayloadSection) {
        w.error = path + ": not an onesetup installer (a Windows executable without a payload section)";
        return w;
    }
    const ConfigLoad load = loadInstallerConfig(info.payload);
    const OptionsRead options = readOptionsRecord(info.options);
    // The payload must be sound, whereas the options are refused only when damaged; other verdicts
    // go on to optionsFromEntries.
    if (load.verdict != PayloadVerdict::sound || options.verdict == OptionsVerdict::damaged) {
        w.error = path + ": the installer is damaged or incomplete; `onesetup inspect` says more";
        return w;
    }
    if (info.arch == PeArch::unknown) {
        w.error = path + ": neither an x86 nor an x64 program";
        return w;
    }
    w.arch = info.arch;
    // Hashes the file's bytes as they were read. Any later change to the installer, signing
    // included, makes the manifest's hash wrong, so this command belongs after such steps.
    w.sha256 = sha256Hex(file);
    const LevelRead level = readExecutionLevel(file);
    // Without a stated level the installer is treated as highestAvailable, the case in which the
    // manifests claim no scope.
    w.level = level.found ? level.level : ExecutionLevel::highestAvailable;

    // Registration's own function works from an InstallerState, so one is filled with the
    // configuration and options read from the file. Asking that function avoids a second copy of
    // its rules for names and versions here.
    InstallerState state;
    state.config = load.config;
    state.options = optionsFromEntries(options.entries);
    w.unattended = state.options.unattendedAllowed;
    w.registers = state.options.uninstall;
    // The software name is also the name of the uninstall key. winget calls that name the
    // ProductCode, and uninstallKeyOf builds the registry path from it.
    w.productCode = utf8Of(state.config.softwareName);
    // The values exactly as registration writes them.
    for (const RegistryValue& v : uninstallEntryValues(state, Text("C:\\"), 0, Text())) {
        const std::string name = v.name.str();
        if (name == "DisplayName") w.displayName = utf8Of(v.text);
        else if (name == "Publisher") w.publisher = utf8Of(v.text);
        else if (name == "DisplayVersion") w.displayVersion = utf8Of(v.text);
        else if (name == "HelpLink") w.helpLink = utf8Of(v.text);
    }
    const VersionRead version = readVersionInfo(file);
    // A fallback for the publisher, used when neither --publisher nor the uninstall entry names
    // one.
    if (auto f = version.strings.find("CompanyName"); f != version.strings.end()) w.company = f->second;
    if (auto f = version.strings.find("LegalCopyright"); f != version.strings.end()) w.copyright = f->second;
    return w;
}

// The two pieces are joined with nothing between them, so kUninstallKeyPath has to bring its own
// trailing backslash.
std::string uninstallKeyOf(const WingetInstaller& installer) {
    return std::string(kUninstallKeyPath) + installer.productCode;
}

// Checks in two rounds and then writes. Each round gathers its errors so that a user sees them
// together, and the second relies on what the first has proved. With any error the result holds no
// files.
WingetManifests writeWingetManifests(const WingetRequest& r, const std::vector<WingetInstaller>& installers,
                                     const std::string& releaseDate) {
    WingetManifests m;
    std::vector<std::string>& e = m.errors;
    if (installers.empty() || installers.size() > 2) e.push_back("give one installer, or one per architecture (x86 and x64)");
    // The counts must agree because the address of installer n is later taken as r.urls[n].
    if (r.urls.size() != installers.size())
        e.push_back("give one --url per installer, in the same order (" + std::to_string(installers.size()) +
                    (installers.size() == 1 ? " installer, " : " installers, ") + std::to_string(r.urls.size()) +
                    (r.urls.size() == 1 ? " address)" : " addresses)"));
    for (const std::string& url : r.urls)
        if (!isWebAddress(url)) e.push_back("--url " + url + ": not an http:// or https:// address of at most " + std::to_string(kWingetUrlMax) + " characters");
    if (r.id.empty()) e.push_back("--id is required: the package identifier, Publisher.Application");
    else if (!isPackageIdentifier(r.id))
        e.push_back("--id " + r.id + ": two to eight parts joined by dots (Publisher.Application), each of 1 to 32 "
                    "characters without blanks or \\ / : * ? \" < > |");
    if (r.outFolder.empty()) e.push_back("--out DIR is required: the folder the three manifests go into");
    if (!isLocale(r.locale)) e.push_back("--locale " + r.locale + ": a language tag like zh-CN or en-US");
    // These three addresses are optional, so an empty one is passed over and a given one must be
    // valid.
    for (const auto& [flag, value] : {std::pair<const char*, const std::string*>{"--publisher-url", &r.publisherUrl},
                                      {"--package-url", &r.packageUrl}, {"--license-url", &r.licenseUrl}})
        if (!value->empty() && !isWebAddress(*value))
            e.push_back(std::string(flag) + " " + *value + ": not an http:// or https:// address of at most " + std::to_string(kWingetUrlMax) + " characters");

    for (const WingetInstaller& w : installers) {
        // An installer that could not be read has only default fields. Going on would add
        // misleading complaints, such as that it allows no unattended run.
        if (!w.error.empty()) {
            e.push_back(w.error);
            continue;
        }
        // Tested apart from the entry's checks below, so an installer lacking both settings is
        // told of both at once. The version is looked at only when there is an entry to show it.
        if (!w.unattended)
            e.push_back(w.path + ": winget installs without a window, which this installer does not allow; add "
                        "`[unattended] allowed = true` to its settings and pack it again");
        if (!w.registers)
            e.push_back(w.path + ": writes no Apps & Features entry, by which winget finds what it installed; add "
                        "`[uninstall] enabled = true` to its settings and pack it again");
        else if (w.displayVersion.empty())
            e.push_back(w.path + ": its entry shows no version, which the manifests need as PackageVersion; set "
                        "`[version] product_version` (or `[uninstall] display_version`) and pack it again");
        else if (!isPackageVersion(w.displayVersion))
            e.push_back(w.path + ": the entry's version \"" + w.displayVersion +
                        "\" holds a character a winget PackageVersion cannot (\\ / : * ? \" < > |); change "
                        "`[uninstall] display_version`");
    }
    // Past this point there is at least one installer, none has a read error, and each has an
    // entry with a usable version. The code below indexes and compares without asking again.
    if (!e.empty()) return m;
    const WingetInstaller& first = installers[0];
    if (installers.size() == 2) {
        const WingetInstaller& other = installers[1];
        if (first.arch == other.arch)
            e.push_back("both installers are " + std::string(archName(first.arch)) +
                        "; two installers are one x86 and one x64 build of the same application");
        // The manifests state these values once for the package, taken from the first installer,
        // so the second must agree. Each difference gives its own error.
        const std::pair<const char*, bool> same[] = {
            {"name (its Apps & Features key)", first.productCode == other.productCode},
            {"uninstall.display_name", first.displayName == other.displayName},
            {"uninstall.publisher", first.publisher == other.publisher},
            {"version (the entry's DisplayVersion)", first.displayVersion == other.displayVersion}};
        for (const auto& [what, equal] : same)
            if (!equal) e.push_back("the two installers differ in " + std::string(what) + "; one package has one");
    }
    // The order is --publisher, then the entry's publisher, then the company of the version
    // resource. With two installers the first one decides.
    const std::string publisher = !r.publisher.empty() ? r.publisher : !first.publisher.empty() ? first.publisher : first.company;
    if (publisher.empty())
        e.push_back("no publisher: set `[uninstall] publisher` (or `[version] company`) and pack again, or give --publisher");
    else if (!fits(limitOf("Publisher"), publisher))
        e.push_back("the publisher \"" + publisher + "\" must be " + lengths(limitOf("Publisher")) + " long; give --publisher");
    const std::string packageName = r.packageName.empty() ? first.displayName : r.packageName;
    if (!fits(limitOf("PackageName"), packageName))
        e.push_back("the package name \"" + packageName + "\" must be " + lengths(limitOf("PackageName")) + " long; give --name");
    if (r.license.empty()) e.push_back("--license is required: the licence's name (Proprietary, MIT, ...)");
    else if (!fits(limitOf("License"), r.license)) e.push_back("--license: " + lengths(limitOf("License")));
    if (r.shortDescription.empty()) e.push_back("--short-description is required: what the application is, in a line");
    else if (!fits(limitOf("ShortDescription"), r.shortDescription))
        e.push_back("--short-description: " + lengths(limitOf("ShortDescription")));
    // Unlike the licence and the short description this may be missing, but once given it must
    // fit.
    if (!r.description.empty() && !fits(limitOf("Description"), r.description))
        e.push_back("--description: " + lengths(limitOf("Description")));
    if (!e.empty()) return m;

    const std::string& version = first.displayVersion;
    Yaml v;
    v.line(0, "PackageIdentifier", quoted(r.id));
    // Quoted because YAML would read a bare 1.10 as a number and lose the zero, giving 1.1.
    v.line(0, "PackageVersion", quoted(version));
    v.line(0, "DefaultLocale", quoted(r.locale));
    v.line(0, "ManifestType", "version");
    v.line(0, "ManifestVersion", kManifestVersion);

    Yaml l;
    l.line(0, "PackageIdentifier", quoted(r.id));
    l.line(0, "PackageVersion", quoted(version));
    l.line(0, "PackageLocale", quoted(r.locale));
    l.line(0, "Publisher", quoted(publisher));
    l.optional(0, "PublisherUrl", r.publisherUrl);
    // The entry's support link, which Settings → Apps shows too.
    if (isWebAddress(first.helpLink)) l.optional(0, "PublisherSupportUrl", first.helpLink);
    else if (!first.helpLink.empty())
        m.warnings.push_back("`[uninstall] help_link` \"" + first.helpLink +
                             "\" is no http:// or https:// address of at most " + std::to_string(kWingetUrlMax) +
                             " characters; the manifests name no PublisherSupportUrl");
    l.line(0, "PackageName", quoted(packageName));
    l.optional(0, "PackageUrl", r.packageUrl);
    l.line(0, "License", quoted(r.license));
    l.optional(0, "LicenseUrl", r.licenseUrl);
    // Optional fields the installer carries are left out where the schema
    // would refuse them, rather than refuse the manifests.
    if (fits(limitOf("Copyright"), first.copyright)) l.optional(0, "Copyright", first.copyright);
    l.line(0, "ShortDescription", quoted(r.shortDescription));
    l.optional(0, "Description", r.description);
    l.line(0, "ManifestType", "defaultLocale");
    l.line(0, "ManifestVersion", kManifestVersion);

    Yaml i;
    i.line(0, "PackageIdentifier", quoted(r.id));
    i.line(0, "PackageVersion", quoted(version));
    // Ours is neither of the builders winget knows by name (nullsoft, inno):
    // a plain exe whose switches the manifest spells out.
    i.line(0, "InstallerType", "exe");
    // No interactive mode: /LOG= (like /D=) is a bad command line without
    // /S, and winget may add the Log switch to an interactive install too.
    i.text += "InstallModes:\n- silent\n- silentWithProgress\n";
    i.text += "InstallerSwitches:\n";
    // Both modes get the same switch, so winget's choice between them makes no difference to how
    // the installer runs.
    i.line(2, "Silent", quoted("/S"));
    i.line(2, "SilentWithProgress", quoted("/S"));
    // /D= takes the rest of the line, blanks included, so it needs no quotes;
    // the log's path may hold a blank (a user's profile), so its switch is
    // quoted whole, as the command line reads it.
    i.line(2, "InstallLocation", quoted("/D=<INSTALLPATH>"));
    // The inner quotes belong to the switch itself and quoted escapes them, so they survive YAML
    // and reach the command line. winget puts the real path in place of the token in angle
    // brackets.
    i.line(2, "Log", quoted("\"/LOG=<LOGPATH>\""));
    i.text += "ExpectedReturnCodes:\n";
    // The failure codes come from the table in install/exit_code.h, so a row added there appears
    // here too. The indent of 2 sets ReturnResponse under the key that follows the dash.
    for (const SilentExitCodeRow& row : kSilentFailureCodes) {
        i.text += "- InstallerReturnCode: " + std::to_string(exitCodeNumber(row.code)) + "\n";
        i.line(2, "ReturnResponse", row.wingetResponse);
    }
    // An upgrade is the new installer run over the old installation: it
    // removes what the earlier version had and this one has not.
    i.line(0, "UpgradeBehavior", "install");
    // Quoted so that YAML keeps it a string and does not turn it into a date. Without a date the
    // field is absent.
    if (!releaseDate.empty()) i.line(0, "ReleaseDate", quoted(releaseDate));
    i.text += "Installers:\n";
    for (std::size_t n = 0; n < installers.size(); ++n) {
        const WingetInstaller& w = installers[n];
        const WingetScope scope = wingetScopeFor(w.level);
        i.text += std::string("- Architecture: ") + archName(w.arch) + "\n";
        // Tests the first character: an empty scope writes no line.
        if (*scope.scope) i.line(2, "Scope", scope.scope);
        i.line(2, "ElevationRequirement", scope.elevation);
        i.line(2, "InstallerUrl", quoted(r.urls[n]));
        i.line(2, "InstallerSha256", w.sha256);
        i.line(2, "ProductCode", quoted(w.productCode));
        // The dash stands at column 2 and its first key at column 4, which is why the fields below
        // use an indent of 4. A different indent would take them out of this entry.
        i.text += "  AppsAndFeaturesEntries:\n";
        i.text += "  - DisplayName: " + quoted(w.displayName) + "\n";
        // The installer's own value, even where --publisher names another: winget matches these
        // fields against what it finds in the registry.
        i.optional(4, "Publisher", w.publisher);
        i.line(4, "DisplayVersion", quoted(w.displayVersion));
        i.line(4, "ProductCode", quoted(w.productCode));
    }
    i.line(0, "ManifestType", "installer");
    i.line(0, "ManifestVersion", kManifestVersion);

    // With the identifier A.B and the locale zh-CN the names are A.B.yaml, A.B.locale.zh-CN.yaml
    // and A.B.installer.yaml. This is why both values were held to characters a file name can
    // carry.
    m.files = {{r.id + ".yaml", header("version") + v.text},
               {r.id + ".locale." + r.locale + ".yaml", header("defaultLocale") + l.text},
               {r.id + ".installer.yaml", header("installer") + i.text}};
    return m;
}

// Expects an installer that registers and shows a version, which commandWinget checks first.
// Versions that both parse are compared by number, so 2.10.0 satisfies a wanted 2.9.0, where text
// order would not. Otherwise the two strings must be equal. An older entry below HKLM does not end
// the search; HKCU is still looked at.
std::string detectionScript(const WingetInstaller& w) {
    // Inside PowerShell's single quotes nothing is expanded, so a dollar sign stays literal and
    // only the quote itself needs doubling: it's becomes 'it''s'.
    auto single = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    // The byte order mark comes first because Windows PowerShell reads a script without one in the
    // system's ANSI code page, which would garble a Chinese name in the key.
    return "\xEF\xBB\xBF"
           "# Detection rule for " + w.displayName + " " + w.displayVersion + ", written by " + versionLine() + ".\r\n"
           "# Found (a line written, exit code 0): the Apps & Features entry exists below HKLM or HKCU in the\r\n"
           "# 64-bit view and shows this version or a later one. Not found: nothing written, exit code 0.\r\n"
           "$key = " + single(uninstallKeyOf(w)) + "\r\n"
           "$wanted = " + single(w.displayVersion) + "\r\n"
           "foreach ($hive in 'LocalMachine', 'CurrentUser') {\r\n"
           "    $base = [Microsoft.Win32.RegistryKey]::OpenBaseKey($hive, [Microsoft.Win32.RegistryView]::Registry64)\r\n"
           "    $entry = $base.OpenSubKey($key)\r\n"
           "    if ($null -eq $entry) { continue }\r\n"
           "    $shown = [string]$entry.GetValue('DisplayVersion')\r\n"
           "    $entry.Close()\r\n"
           "    $a = $null; $b = $null\r\n"
           "    if ([version]::TryParse($shown, [ref]$a) -and [version]::TryParse($wanted, [ref]$b)) {\r\n"
           "        if ($a -ge $b) { \"found $shown\"; exit 0 }\r\n"
           "    } elseif ($shown -eq $wanted) { \"found $shown\"; exit 0 }\r\n"
           "}\r\n"
           "exit 0\r\n";
}

namespace {

// Returns the exit code, so a caller can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "onesetup: %s\n", message.c_str());
    return 1;
}

const char kUsage[] =
    "usage:\n"
    "  onesetup winget SETUP.exe [SETUP-x86.exe] --id PUBLISHER.APP --url URL [--url URL] --out DIR\n"
    "                  --license TEXT --short-description TEXT [--description TEXT] [--name TEXT]\n"
    "                  [--publisher TEXT] [--locale zh-CN] [--publisher-url URL] [--package-url URL]\n"
    "                  [--license-url URL]\n"
    "  onesetup winget SETUP.exe --detection-script FILE.ps1\n";

// An empty result means that no date is to be written, with or without an error. The caller has to
// look at the error separately.
std::string releaseDateFromEnvironment(std::string* error) {
    const SourceDateEpoch epoch = sourceDateEpochSetting();
    if (!epoch.error.empty()) *error = epoch.error;
    if (epoch.seconds < 0) return {};
    // The UTC calendar day of the seconds (days since 1970 to year, month, day).
    const int64_t z = epoch.seconds / 86400 + 719468;
    // Adding 719468 moves day 0 to 1 March of year 0, which puts the leap day at the end of a
    // year. An era is 400 years, or 146097 days. Day 0 of 1970 gives z 719468, era 4 and doe
    // 135080, the day within the era.
    const int64_t era = z / 146097, doe = z - era * 146097;
    // The corrections take out the leap days passed so far, so that dividing by 365 gives the year
    // of the era: (135080 - 92 + 3 - 0) / 365 = 369. The last term keeps the era's final day from
    // starting year 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // The day of the year counted from 1 March, and the month counted from March as 0. Here doy is
    // 135080 - 134774 = 306 and mp is 1532 / 153 = 10, which is January.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    // The 153 is the length of five months from March on. For mp 10 the month starts at day 306,
    // so the day is 306 - 306 + 1 = 1 and the month 10 - 9 = 1.
    const int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year: 369 + 1600 + 1 = 1970.
    const int64_t year = yoe + era * 400 + (month <= 2);
    char date[64];
    std::snprintf(date, sizeof date, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day));
    return date;
}

} // namespace

// Returns the process's exit code: 0 when the files were written or help was asked for, 1
// otherwise. Arguments start at index 2, after the program and the command's name.
int commandWinget(int argc, char** argv) {
    WingetRequest r;
    // Options that take one value and may appear once. --url is missing here because it repeats
    // and its order counts.
    const std::pair<const char*, std::string*> options[] = {
        {"--id", &r.id}, {"--out", &r.outFolder}, {"--locale", &r.locale}, {"--name", &r.packageName},
        {"--publisher", &r.publisher}, {"--license", &r.license}, {"--short-description", &r.shortDescription},
        {"--description", &r.description}, {"--publisher-url", &r.publisherUrl}, {"--package-url", &r.packageUrl},
        {"--license-url", &r.licenseUrl}, {"--detection-script", &r.detectionScript}};
    std::vector<std::string> given;
    for (int n = 2; n < argc; ++n) {
        const std::string a = argv[n];
        if (a == "-h" || a == "--help") return std::fputs(kUsage, stdout), 0;
        // A lone hyphen is not an option and is taken as an installer's path.
        if (a.size() > 1 && a[0] == '-') {
            if (n + 1 >= argc) return fail("option " + a + " needs a value\n" + kUsage);
            // The next argument is the value whatever it looks like, so a text that begins with a
            // hyphen can be given.
            const std::string value = argv[++n];
            // An empty value would read as not given: --detection-script ""
            // would write manifests instead.
            if (value.empty()) return fail("option " + a + " is given an empty value\n" + kUsage);
            if (a == "--url") {
                r.urls.push_back(value);
                continue;
            }
            std::string* target = nullptr;
            for (const auto& [name, field] : options)
                if (a == name) target = field;
            if (!target) return fail("unknown option " + a + "\n" + kUsage);
            for (const std::string& g : given)
                if (g == a) return fail("option " + a + " given twice");
            given.push_back(a);
            *target = value;
        } else {
            r.installers.push_back(a);
        }
    }
    if (r.installers.empty()) return fail(std::string("winget needs an installer\n") + kUsage);

    std::vector<WingetInstaller> installers;
    for (const std::string& path : r.installers) {
        FileRead file = mapFile(path);
        if (!file.error.empty()) return fail(file.error);
        installers.push_back(readWingetInstaller(path, file.bytes));
    }

    // Script mode comes first and returns, so the manifest options are neither required nor
    // checked here.
    if (!r.detectionScript.empty()) {
        const WingetInstaller& w = installers[0];
        if (installers.size() != 1) return fail("--detection-script takes one installer");
        if (!w.error.empty()) return fail(w.error);
        std::error_code ec;
        // Compares the files themselves, not their names, so another spelling or a link to the
        // installer is caught too. If the script does not exist yet, the call sets ec and returns
        // false, and writing goes ahead.
        if (std::filesystem::equivalent(std::filesystem::u8path(r.detectionScript), std::filesystem::u8path(w.path), ec))
            return fail("--detection-script " + r.detectionScript + " is the installer; writing the script there would destroy it");
        if (!w.registers)
            return fail(w.path + ": writes no Apps & Features entry to detect; add `[uninstall] enabled = true` to its "
                        "settings and pack it again");
        if (w.displayVersion.empty())
            return fail(w.path + ": its entry shows no version to compare; set `[version] product_version` and pack it again");
        const std::string e = writeFileAtomically(r.detectionScript, ByteString::adopt(detectionScript(w)), false);
        return e.empty() ? 0 : fail(e);
    }

    std::string dateError;
    const std::string date = releaseDateFromEnvironment(&dateError);
    WingetManifests m = writeWingetManifests(r, installers, date);
    // Added after the manifests' own checks, so a bad date setting is printed together with the
    // other errors.
    if (!dateError.empty()) m.errors.push_back(dateError);
    if (!m.errors.empty()) {
        for (const std::string& e : m.errors) std::fprintf(stderr, "onesetup: %s\n", e.c_str());
        return 1;
    }
    for (const std::string& w : m.warnings) std::fprintf(stderr, "onesetup: warning: %s\n", w.c_str());
    std::error_code ec;
    // Creates missing parents as well; a folder that is already there is no error.
    std::filesystem::create_directories(std::filesystem::u8path(r.outFolder), ec);
    if (ec) return fail(r.outFolder + ": " + ec.message());
    // Stops at the first failure and leaves the files already written in place. Paths go to
    // standard output once written, messages to standard error, so a script can collect the names.
    for (const WingetFile& f : m.files) {
        const std::string path = (std::filesystem::u8path(r.outFolder) / f.name).u8string();
        // f is const, so its text is copied for adopt to take over.
        const std::string e = writeFileAtomically(path, ByteString::adopt(std::string(f.text)), false);
        if (!e.empty()) return fail(e);
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

} // namespace onesetup::tools
