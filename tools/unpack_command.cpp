// onesetup unpack Setup.exe DIR: an installer back as a project. The
// archive is kept as it was, so packing the project again gives the same
// payload; its files are also written out by the installer's own engine,
// for reading and for packing from a folder once edited.
#include "authenticode.h"
#include "file_io.h"
#include "gbk.h"
#include "version_resource.h"
#include "solid_pack.h"
#include "zip_layout.h"

#include "archive/archive_extractor.h"
#include "archive/solid_archive.h"
#include "install/program_command.h"
#include "payload/installer_options.h"
#include "payload/payload_format.h"
#include "payload/pe_resources.h"
#include "platform/file_system.h"
#include "payload/pe_section.h"

#ifdef _WIN32
#include "platform/win32/win32_file_system.h"
#else
#include "platform/host/host_file_system.h"
#endif

#include <algorithm>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <tuple>
#include <string>
#include <vector>

namespace onesetup::tools {

namespace {

namespace fs = std::filesystem;

struct Unpacked {
    std::string settings;                 // onesetup.toml
    std::vector<std::string> warnings;
};

std::string tomlString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// A text inside a comment of the settings. TOML reads the file as UTF-8
// and ends a comment at a line break; a name from the installer or its file
// name (an installer may come from anyone) must neither make the settings
// unreadable nor break out of the comment into settings that pack would
// follow, such as a signing command.
std::string commentText(const std::string& s) {
    std::string utf8 = s;
    if (!isUtf8(utf8)) {
        std::string fromGbk;
        utf8 = gbkToUtf8(s, &fromGbk) ? fromGbk : withBadBytesShown(s);
    }
    std::string out;
    for (unsigned char c : utf8) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A stored text back in UTF-8; line breaks as LF, which pack turns into
// CR LF again.
std::string utf8Of(const Text& gbk) {
    std::string utf8;
    if (!gbkToUtf8(gbk.str(), &utf8)) utf8 = gbk.str();
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
        out += utf8[i];
    }
    return out;
}

// A path below the application folder as the settings write it; pack turns
// the slashes back. In UTF-8 no byte of a character is a backslash.
std::string withSlashes(std::string utf8) {
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

const char* pictureExtension(const ByteString& b) {
    if (b.size() >= 2 && b.data()[0] == 'B' && b.data()[1] == 'M') return ".bmp";
    if (b.size() >= 4 && b.data()[0] == 0x89 && b.data()[1] == 'P') return ".png";
    if (b.size() >= 2 && b.data()[0] == 0xFF && b.data()[1] == 0xD8) return ".jpg";
    return ".img";
}

bool archiveHoldsFile(const ZipLayout& layout, const std::string& gbkPath) {
    for (const ZipLayoutEntry& e : layout.entries) {
        std::string name = e.name;
        for (char& c : name) if (c == '/') c = '\\';
        if (!e.isDirectory() && name == gbkPath) return true;
    }
    return false;
}

// What pack writes below the software's folder, without that folder; empty
// when `path` does not lie in it.
std::string belowSoftwareFolder(const std::string& gbkPath, const std::string& gbkName) {
    const std::string prefix = gbkName + "\\";
    return gbkPath.compare(0, prefix.size(), prefix) == 0 ? gbkPath.substr(prefix.size()) : std::string();
}


void settleRun(const InstallerConfig& c, const ZipLayout& layout, Unpacked& u) {
    const std::string name = c.softwareName.str();
    if (c.runAfterInstall.empty()) return;
    // Read the way the installer reads it: a quoted program, or the shortest
    // part before a blank that the archive holds.
    const ProgramCommand cut = resolveProgramCommand(
        Text(), c.runAfterInstall, [&](const Text& path) { return archiveHoldsFile(layout, path.str()); });
    const std::string program =
        archiveHoldsFile(layout, cut.program.str()) ? belowSoftwareFolder(cut.program.str(), name) : std::string();
    if (program.empty()) {
        u.warnings.push_back("the program run after installing (" + utf8Of(c.runAfterInstall) +
                             ") is not a file of the application; left out of the settings");
        return;
    }
    u.settings += "\n[run]\nprogram = " + tomlString(withSlashes(utf8Of(Text(program)))) + "\n";
    if (!cut.arguments.empty()) u.settings += "arguments = " + tomlString(utf8Of(cut.arguments)) + "\n";
}

void settleShortcut(const InstallerConfig& c, Unpacked& u) {
    if (c.desktopShortcut.empty()) return;
    std::vector<std::string> fields(3);
    std::string rest = c.desktopShortcut.str();
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t bar = rest.find('|');
        fields[i] = rest.substr(0, bar);
        rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
    }
    std::string target = fields[0].empty() ? "" : belowSoftwareFolder(fields[0], c.softwareName.str());
    if (!fields[0].empty() && target.empty())
        u.warnings.push_back("the shortcut's target lies outside the application; left out of the settings");
    u.settings += "\n[shortcut]\n";
    if (!target.empty()) u.settings += "target = " + tomlString(withSlashes(utf8Of(Text(target)))) + "\n";
    if (!fields[1].empty()) u.settings += "name = " + tomlString(utf8Of(Text(fields[1]))) + "\n";
    if (!fields[2].empty()) u.settings += "description = " + tomlString(utf8Of(Text(fields[2]))) + "\n";
}

// The manifest's level as the privileges setting that asks for it.
void settlePrivileges(const ByteString& file, Unpacked& u) {
    const LevelRead level = readExecutionLevel(file);
    if (!level.found) return;
    const char* privileges = level.level == ExecutionLevel::requireAdministrator ? "admin"
                             : level.level == ExecutionLevel::asInvoker          ? "user"
                                                                                 : "highest";
    u.settings += std::string("privileges = \"") + privileges + "\"\n";
}

// Every value the resource holds, spelt out: pack writes the same resource
// from them as from the settings that made it, defaults included.
void settleVersion(const ByteString& file, Unpacked& u) {
    const VersionRead v = readVersionInfo(file);
    if (!v.found) return;
    u.settings += "\n[version]\n";
    const std::pair<const char*, const char*> keys[] = {
        {"product_name", "ProductName"}, {"product_version", "ProductVersion"}, {"file_version", "FileVersion"},
        {"company", "CompanyName"},      {"description", "FileDescription"},    {"copyright", "LegalCopyright"}};
    for (const auto& [key, resourceKey] : keys) {
        auto found = v.strings.find(resourceKey);
        if (found != v.strings.end()) u.settings += std::string(key) + " = " + tomlString(found->second) + "\n";
    }
}

// The publisher's permission for unattended installs, from the options
// record; an installer without one (or with a damaged one) gives nothing.
void settleUnattended(const ByteString& optionsSection, Unpacked& u) {
    OptionsRead read = readOptionsRecord(optionsSection);
    if (read.verdict != OptionsVerdict::sound || !optionsFromEntries(read.entries).unattendedAllowed) return;
    u.settings += "\n[unattended]\nallowed = true\n";
}

// The Start menu options go into the [shortcut] table that settleShortcut
// may have begun just before.
void settleStartMenu(const InstallerOptions& o, Unpacked& u) {
    if (!o.startMenu && o.startMenuFolder.empty()) return;
    if (u.settings.find("\n[shortcut]\n") == std::string::npos) u.settings += "\n[shortcut]\n";
    if (o.startMenu) u.settings += "start_menu = true\n";
    if (!o.startMenuFolder.empty()) u.settings += "start_menu_folder = " + tomlString(utf8Of(o.startMenuFolder)) + "\n";
}

void settleUninstall(const InstallerOptions& o, Unpacked& u) {
    if (!o.uninstall) return;
    u.settings += "\n[uninstall]\nenabled = true\n";
    const std::pair<const char*, const Text*> texts[] = {
        {"display_name", &o.uninstallDisplayName}, {"publisher", &o.uninstallPublisher},
        {"display_version", &o.uninstallDisplayVersion}, {"help_link", &o.uninstallHelpLink},
        {"confirm_text", &o.uninstallConfirmText}, {"done_text", &o.uninstallDoneText}};
    for (const auto& [key, value] : texts)
        if (!value->empty()) u.settings += std::string(key) + " = " + tomlString(utf8Of(*value)) + "\n";
}

#ifdef _WIN32
// The engine speaks the installer's code page, as the installer does.
Text enginePath(Win32FileSystem&, const fs::path& path, std::string* error) {
    std::string gbk;
    if (!utf8ToGbk(utf8Path(path), &gbk)) *error = utf8Path(path) + ": a path GBK cannot hold; the files were not written";
    return Text(gbk);
}
#else
Text enginePath(HostFileSystem& files, const fs::path& path, std::string*) { return files.keepLinuxFolder(path.string()); }
#endif

std::string extractWithEngine(const fs::path& zip, const fs::path& into, std::vector<std::string>& warnings) {
#ifdef _WIN32
    Win32FileSystem files;
    (void)warnings;
#else
    HostFileSystem files;
    // Linux names are read as UTF-8 by everyone, pack included; the
    // installer's GBK bytes would show as garbage and pack back refused.
    files.setNamesBelowKeptFolders([&warnings](const std::string& gbk) {
        std::string utf8;
        if (gbkToUtf8(gbk, &utf8)) return utf8;
        warnings.push_back("the name " + gbk + " in the archive is not GBK; written as its bytes");
        return gbk;
    });
#endif
    std::error_code ec;
    fs::create_directories(into, ec);
    ProgressEvent quiet;
    ExtractionFailure failure;
    std::string error;
    const Text archive = enginePath(files, zip, &error), target = enginePath(files, into, &error);
    if (!error.empty()) return error;
    if (resultCode(ArchiveExtractor(files, quiet).extractToFolder(archive, target, &failure)) == 1) return {};
    std::string entry;
    if (!gbkToUtf8(failure.entry.str(), &entry)) entry = failure.entry.str();
    return "the application's files could not be written: " + (entry.empty() ? std::string() : entry + " ") +
           failure.why.c_str();
}

// The installer ends every file writable, whatever the archive says; the
// project's files keep the read-only attribute pack recorded for them, so
// that packing them gives it again. A file not found under its name (the
// Windows tool writes names through the system's code page) is only named.
void restoreReadOnly(const fs::path& files, const ZipLayout& layout, std::vector<std::string>& warnings) {
    for (const ZipLayoutEntry& e : layout.entries) {
        if (e.isDirectory() || !(e.externalAttributes & kAttributeReadOnly)) continue;
        std::string name;
        if (!gbkToUtf8(e.name, &name)) name = e.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        std::error_code ec;
        fs::permissions(files / pathFromUtf8(name),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ec);
        if (ec) warnings.push_back("cannot make " + utf8Path(files / pathFromUtf8(name)) + " read-only: " + ec.message());
    }
}

// The high-DPI window's settings: the flag, and the covers for other scales
// written beside the first, named for their scale so that pack reads it back.
struct WindowOptions {
    std::string coverNames;  // ", \"cover@2x.png\"" for each extra cover
    std::string table;       // the [window] table, or nothing
};

WindowOptions unpackWindowOptions(const PeFileInfo& info, std::vector<std::pair<std::string, ByteString>>& files) {
    WindowOptions w;
    const InstallerOptions o = optionsFromEntries(readOptionsRecord(info.options).entries);
    if (o.highDpi) w.table = "\n[window]\nhigh_dpi = true\n";
    for (const ScaledCover& c : o.extraCovers) {
        std::string scale = std::to_string(c.scalePercent / 100);
        if (c.scalePercent % 100) scale += "." + std::to_string(c.scalePercent % 100 / 10) +
                                           (c.scalePercent % 10 ? std::to_string(c.scalePercent % 10) : "");
        const std::string name = "cover@" + scale + "x" + pictureExtension(c.picture);
        files.emplace_back(name, c.picture);
        w.coverNames += ", " + tomlString(name);
    }
    return w;
}

// What lies in a folder, for a message: a few names and how many more.
std::string someNamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(utf8Path(it->path().filename()));
    std::sort(names.begin(), names.end());
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > 3) out += " and " + std::to_string(names.size() - 3) + " more";
    return out;
}

// Everything below `dir`, read-only files included; `dir` itself too
// unless `keepFolder`.
void removeWritten(const fs::path& dir, bool keepFolder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    if (!keepFolder) {
        fs::remove_all(dir, ec);
        return;
    }
    std::vector<fs::path> written;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) written.push_back(it->path());
    for (const fs::path& p : written) fs::remove_all(p, ec);
}

// The settings that make this installer again, and the files they name,
// for a folder of the unpacked project.
struct Project {
    Unpacked u;
    ZipLayout layout;  // of the archive
    std::vector<std::pair<std::string, ByteString>> files;  // name in the folder, bytes
};

// A zstd frame does not name the level it was made with, and the ZIP the
// project holds is compressed again when it is packed: the level that
// makes the same stream again is the one the settings must name, or the
// installer would not pack back to the same bytes. A stream neither level
// makes (another builder's, or another zstd's) is said to pack differently.
bool strongestLevelMadeIt(const ByteString& zip, const ByteString& stream, Unpacked& u) {
    if (equalBytes(packSolid(zip, false).value, stream)) return false;
    if (equalBytes(packSolid(zip, true).value, stream)) return true;
    u.warnings.push_back("the solid archive was made otherwise than pack makes it at either level; "
                         "packing the project gives the same files in another stream");
    return false;
}

Project projectOf(const std::string& installerName, const ByteString& file, const PeFileInfo& info) {
    Project p;
    Unpacked& u = p.u;
    // The texts as stored: one that spells out the installer's default is
    // written as such, one left empty is left out, so that each packs back
    // to the same bytes.
    InstallerConfig c = storedPayloadValues(info.payload);
    const InstallerOptions options = optionsFromEntries(readOptionsRecord(info.options).entries);
    // A solid archive is given back as the ZIP it decodes to, which packs
    // back to the same stream. Its first bytes tell it, as they tell the
    // extraction, so that it is known even when the record that says so is
    // damaged and left out.
    const bool solid = options.solidArchive || looksSolid(c.archive.data(), c.archive.size());
    bool strongest = false;
    if (solid) {
        std::string error;
        const ByteString zip = unpackSolid(c.archive, &error);
        if (!zip.empty()) {
            strongest = strongestLevelMadeIt(zip, c.archive, u);
            c.archive = zip;
        } else {
            u.warnings.push_back("the solid archive cannot be decoded (" + error + "); app.zip holds it as it is");
        }
    }
    u.settings = "# Unpacked from " + commentText(installerName) +
                 ". app.zip is the application as the installer held it; its files\n"
                 "# are in files/. To pack from the files instead, replace zip with\n"
                 "# folder = \"files/" + commentText(utf8Of(c.softwareName)) + "\".\n";
    const SignatureRead signature = readSignature(file);
    if (signature.signedFile && !signature.signer.empty())
        u.settings += "# The installer was signed by " + commentText(signature.signer) +
                      (signature.mismatch.empty() ? "" : " (the signature does not match the file)") +
                      "; add a [sign] table to sign it again.\n";
    u.settings += "name = " + tomlString(utf8Of(c.softwareName)) + "\nzip = \"app.zip\"\n";
    u.settings += std::string("arch = \"") + peArchName(info.arch) + "\"\n";
    if (strongest) u.settings += "compression = \"best\"\n";
    p.files.emplace_back("app.zip", c.archive);
    if (!c.icon.empty()) {
        p.files.emplace_back("app.ico", c.icon);
        u.settings += "icon = \"app.ico\"\n";
    }
    const WindowOptions window = unpackWindowOptions(info, p.files);
    if (!c.cover.empty()) {
        const std::string name = std::string("cover") + pictureExtension(c.cover);
        p.files.emplace_back(name, c.cover);
        if (window.coverNames.empty()) u.settings += "cover = " + tomlString(name) + "\n";
        else u.settings += "cover = [" + tomlString(name) + window.coverNames + "]\n";
    }
    if (!c.processesToEnd.empty()) {
        u.settings += "processes_to_end = [";
        std::string rest = utf8Of(c.processesToEnd);
        for (bool first = true; ; first = false) {
            std::size_t comma = rest.find(',');
            u.settings += (first ? "" : ", ") + tomlString(rest.substr(0, comma));
            if (comma == std::string::npos) break;
            rest = rest.substr(comma + 1);
        }
        u.settings += "]\n";
    }
    if (!c.errorHelpPage.empty()) u.settings += "help_page = " + tomlString(utf8Of(c.errorHelpPage)) + "\n";
    settlePrivileges(file, u);
    for (const auto& [table, title, text] : {std::tuple{"agreement", &c.agreementTitle, &c.agreementText},
                                             std::tuple{"install", &c.installTitle, &c.installText}}) {
        if (title->empty() && text->empty()) continue;
        u.settings += std::string("\n[") + table + "]\n";
        if (!title->empty()) u.settings += "title = " + tomlString(utf8Of(*title)) + "\n";
        if (!text->empty()) {
            const std::string name = std::string(table) + ".txt", utf8 = utf8Of(*text);
            p.files.emplace_back(name, ByteString::copyOf(utf8.data(), utf8.size()));
            u.settings += "text_file = " + tomlString(name) + "\n";
        }
    }
    ZipLayout& layout = p.layout = readZipLayout(c.archive);
    settleRun(c, layout, u);
    settleShortcut(c, u);
    settleStartMenu(options, u);
    // Only pack writes a version resource of the publisher's, and pack
    // always writes the record; without one (embed's installers) the
    // resource is the stub's own, naming onesetup's version, which is no
    // [version] setting.
    if (readOptionsRecord(info.options).verdict != OptionsVerdict::absent) settleVersion(file, u);
    u.settings += window.table;
    if (solid) u.settings += "\n[archive]\nsolid = true\n";
    settleUnattended(info.options, u);
    settleUninstall(options, u);
    return p;
}


// What the project takes: the files beside the archive, the archive, and
// the files it holds. Refused before anything is written when the disk has
// less room, rather than after hundreds of megabytes.
std::string checkRoom(const fs::path& dir, const Project& p) {
    uint64_t needed = 0;
    for (const auto& f : p.files) needed += static_cast<uint64_t>(f.second.size());
    for (const ZipLayoutEntry& e : p.layout.entries) needed += e.size;
    needed += p.u.settings.size();
    std::error_code ec;
    const fs::space_info space = fs::space(dir, ec);
    if (ec || space.available >= needed) return {};
    return "the disk holding " + utf8Path(dir) + " has " + std::to_string(space.available / 1000000) +
           " MB free; the project takes " + std::to_string((needed + 999999) / 1000000) + " MB";
}

// After a failed write: whether the disk filled up meanwhile, which the
// installer's engine does not tell apart from other failures.
std::string diskFullNote(const fs::path& dir) {
    std::error_code ec;
    const fs::space_info space = fs::space(dir, ec);
    if (ec || space.available >= (uint64_t(1) << 20)) return {};
    return "the disk holding " + utf8Path(dir) + " is full (" + std::to_string(space.available / 1000) + " kB free)";
}

} // namespace

const char kUnpackUsage[] =
    "usage: onesetup unpack INSTALLER.exe DIR [--without-options]\n"
    "  DIR                 a new or empty folder for the project\n"
    "  --without-options   unpack an installer whose options record is damaged, without what it held\n";

int commandUnpack(int argc, char** argv) {
    auto fail = [](const std::string& m) { std::fprintf(stderr, "onesetup: %s\n", m.c_str()); return 1; };
    std::vector<std::string> names;
    bool withoutOptions = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--without-options") {
            if (withoutOptions) return fail("option --without-options given twice; give it once\n" + std::string(kUnpackUsage));
            withoutOptions = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + a + "\n" + kUnpackUsage);
        } else {
            names.push_back(a);
        }
    }
    if (names.size() > 2) {
        std::string listed;
        for (const std::string& n : names) listed += (listed.empty() ? "\"" : ", \"") + n + "\"";
        return fail("unpack takes one installer and one folder, not " + std::to_string(names.size()) + " names (" +
                    listed + ")\n" + kUnpackUsage);
    }
    if (names.size() != 2) return fail(std::string("unpack needs INSTALLER.exe DIR\n") + kUnpackUsage);
    if (names[0].empty()) return fail(std::string("unpack: the installer's name is empty\n") + kUnpackUsage);
    if (names[1].empty()) return fail(std::string("unpack: the folder's name is empty; give a new or empty folder\n") + kUnpackUsage);
    const std::string& installer = names[0];
    FileRead file = mapFile(installer);
    if (!file.error.empty()) return fail(file.error);
    PeFileInfo info = inspectPeFile(file.bytes);
    if (!info.error.empty()) return fail(installer + ": " + info.error);
    if (!info.hasPayloadSection) return fail(installer + ": not an onesetup installer");
    ConfigLoad load = loadInstallerConfig(info.payload);
    if (load.verdict != PayloadVerdict::sound)
        return fail(installer + ": the installer's payload is not sound; onesetup inspect tells more");
    // A project without what the record held would pack into another
    // installer, which no one would notice.
    const OptionsRead options = readOptionsRecord(info.options);
    std::vector<std::string> lost;
    if (options.verdict == OptionsVerdict::damaged) {
        const std::string what = "the installer's options record is damaged (" + options.error +
                                 "); what it held (the [uninstall], [unattended] and [window] tables, the Start menu "
                                 "shortcut, the covers for other display scales, built_by; a solid archive is "
                                 "still told by its first bytes)";
        if (!withoutOptions)
            return fail(installer + ": " + what +
                        " cannot be unpacked; nothing was written. With --without-options, unpack goes on without it");
        lost.push_back(what + " is not in the settings");
    }

    // A project is only ever written whole into a folder of its own: nothing
    // of the publisher's is overwritten or mixed with what the installer held.
    std::error_code ec;
    const fs::path dir = fs::absolute(pathFromUtf8(names[1]), ec).lexically_normal();
    if (ec) return fail("cannot find " + names[1] + ": " + ec.message());
    // A link is looked at itself: one that leads nowhere is something of the
    // publisher's, not a missing folder to make and take away on failure.
    const bool existed = fs::exists(fs::symlink_status(dir, ec));
    if (existed && fs::is_symlink(fs::symlink_status(dir, ec)) && !fs::exists(dir, ec))
        return fail(utf8Path(dir) + " is a link to nothing (" + utf8Path(fs::read_symlink(dir, ec)) +
                    "); unpack into a new or empty folder, nothing was written");
    if (existed && !fs::is_directory(dir, ec)) return fail(utf8Path(dir) + " is a file; unpack into a new or empty folder");
    if (existed && !fs::is_empty(dir, ec))
        return fail(utf8Path(dir) + " is not empty (it holds " + someNamesIn(dir) +
                    "); unpack into a new or empty folder, nothing was written");
    // The outermost folder this run makes: on any early end, it goes, and
    // with it every folder below it that the run made.
    // Only a folder known to be missing counts: one that cannot be looked
    // at may well hold something.
    fs::path made = dir;
    auto missing = [](const fs::path& p) {
        std::error_code e;
        return fs::symlink_status(p, e).type() == fs::file_type::not_found;
    };
    while (!existed && made.has_parent_path() && made.parent_path() != made && missing(made.parent_path()))
        made = made.parent_path();
    const bool keepMade = existed;
    std::optional<TreeRemovedIfInterrupted> interrupted;
    interrupted.emplace(utf8Path(made), keepMade);
    fs::create_directories(dir, ec);
    if (ec) {
        removeWritten(made, keepMade);
        return fail("cannot create " + utf8Path(dir) + ": " + ec.message());
    }

    Project p = projectOf(utf8Path(pathFromUtf8(installer).filename()), file.bytes, info);
    for (const std::string& l : lost) p.u.warnings.push_back(l);
    std::vector<std::string> errors;
    auto keep = [&](const std::string& e) { if (!e.empty()) errors.push_back(e); };
    keep(checkRoom(dir, p));
    if (errors.empty())
        for (const auto& [name, bytes] : p.files) keep(writeFileAtomically(utf8Path(dir / name), bytes, false));
    if (errors.empty()) keep(extractWithEngine(dir / "app.zip", dir / "files", p.u.warnings));
    if (errors.empty()) restoreReadOnly(dir / "files", p.layout, p.u.warnings);
    if (errors.empty())
        keep(writeFileAtomically(utf8Path(dir / "onesetup.toml"), ByteString::copyOf(p.u.settings.data(), p.u.settings.size()), false));
    if (!errors.empty()) {
        const std::string full = diskFullNote(dir);
        if (!full.empty()) errors.push_back(full);
    }
    for (const std::string& w : p.u.warnings) std::fprintf(stderr, "onesetup: warning: %s\n", w.c_str());
    for (const std::string& e : errors) std::fprintf(stderr, "onesetup: %s\n", e.c_str());
    if (errors.empty()) return 0;
    // Half a project would only be refused by the next try.
    removeWritten(made, keepMade);
    std::fprintf(stderr, "onesetup: nothing was unpacked\n");
    return 1;
}

} // namespace onesetup::tools
