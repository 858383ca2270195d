// onesetup unpack Setup.exe DIR: an installer back as a project. The
// archive is kept as it was, so packing the project again gives the same
// payload; its files are also written out by the installer's own engine,
// for reading and for packing from a folder once edited.
#include "file_io.h"
#include "gbk.h"
#include "zip_layout.h"

#include "archive/archive_extractor.h"
#include "install/program_command.h"
#include "payload/installer_options.h"
#include "payload/payload_format.h"
#include "payload/pe_section.h"

#ifdef _WIN32
#include "platform/win32/win32_file_system.h"
#else
#include "platform/host/host_file_system.h"
#endif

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
    u.settings += "\n[run]\nprogram = " + tomlString(utf8Of(Text(program))) + "\n";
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
    if (!target.empty()) u.settings += "target = " + tomlString(utf8Of(Text(target))) + "\n";
    if (!fields[1].empty()) u.settings += "name = " + tomlString(utf8Of(Text(fields[1]))) + "\n";
    if (!fields[2].empty()) u.settings += "description = " + tomlString(utf8Of(Text(fields[2]))) + "\n";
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

std::string writeText(const fs::path& dir, const std::string& file, const Text& gbk) {
    std::string utf8 = utf8Of(gbk);
    return writeFileAtomically(utf8Path(dir / file), ByteString::copyOf(utf8.data(), utf8.size()), false);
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

std::string extractWithEngine(const fs::path& zip, const fs::path& into) {
#ifdef _WIN32
    Win32FileSystem files;
#else
    HostFileSystem files;
#endif
    std::error_code ec;
    fs::create_directories(into, ec);
    ProgressEvent quiet;
    ExtractionFailure failure;
    std::string error;
    const Text archive = enginePath(files, zip, &error), target = enginePath(files, into, &error);
    if (!error.empty()) return error;
    if (resultCode(ArchiveExtractor(files, quiet).extractToFolder(archive, target, &failure)) == 1) return {};
    return std::string("the application's files could not be written: ") + failure.entry.c_str() + " " + failure.why.c_str();
}

} // namespace

int commandUnpack(int argc, char** argv) {
    if (argc != 4) { std::fputs("usage: onesetup unpack Setup.exe DIR\n", stderr); return 1; }
    auto fail = [](const std::string& m) { std::fprintf(stderr, "onesetup: %s\n", m.c_str()); return 1; };
    FileRead file = mapFile(argv[2]);
    if (!file.error.empty()) return fail(file.error);
    PeFileInfo info = inspectPeFile(file.bytes);
    if (!info.error.empty()) return fail(std::string(argv[2]) + ": " + info.error);
    ConfigLoad load = loadInstallerConfig(info.payload);
    if (load.verdict != PayloadVerdict::sound)
        return fail(std::string(argv[2]) + ": the installer's payload is not sound; onesetup inspect tells more");
    InstallerConfig c = load.config;
    // A text the installer shows by default reads back the same whether the
    // payload held it or held nothing; left out, it packs back to nothing,
    // as pack writes it for settings that do not give it.
    InstallerConfig bare;
    bare.archive = ByteString::copyOf("-", 1);
    const InstallerConfig defaults = loadInstallerConfig(writePayload(bare)).config;
    for (auto [value, fallback] : {std::pair{&c.agreementTitle, &defaults.agreementTitle},
                                   std::pair{&c.agreementText, &defaults.agreementText},
                                   std::pair{&c.installTitle, &defaults.installTitle},
                                   std::pair{&c.installText, &defaults.installText}})
        if (compareText(*value, *fallback) == 0) *value = Text();
    const fs::path dir = pathFromUtf8(argv[3]);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (fs::exists(dir / "onesetup.toml")) return fail(utf8Path(dir / "onesetup.toml") + " exists already; not overwritten");

    Unpacked u;
    u.settings = "# Unpacked from " + utf8Path(pathFromUtf8(argv[2]).filename()) +
                 ". app.zip is the application as the installer held it; its files\n"
                 "# are in files/. To pack from the files instead, replace zip with\n"
                 "# folder = \"files/" + utf8Of(c.softwareName) + "\".\n";
    u.settings += "name = " + tomlString(utf8Of(c.softwareName)) + "\nzip = \"app.zip\"\n";
    std::vector<std::string> errors;
    auto keep = [&](const std::string& e) { if (!e.empty()) errors.push_back(e); };
    keep(writeFileAtomically(utf8Path(dir / "app.zip"), c.archive, false));
    if (!c.icon.empty()) {
        keep(writeFileAtomically(utf8Path(dir / "app.ico"), c.icon, false));
        u.settings += "icon = \"app.ico\"\n";
    }
    if (!c.cover.empty()) {
        const std::string name = std::string("cover") + pictureExtension(c.cover);
        keep(writeFileAtomically(utf8Path(dir / name), c.cover, false));
        u.settings += "cover = " + tomlString(name) + "\n";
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
    for (const auto& [table, title, text] : {std::tuple{"agreement", &c.agreementTitle, &c.agreementText},
                                             std::tuple{"install", &c.installTitle, &c.installText}}) {
        if (title->empty() && text->empty()) continue;
        u.settings += std::string("\n[") + table + "]\n";
        if (!title->empty()) u.settings += "title = " + tomlString(utf8Of(*title)) + "\n";
        if (!text->empty()) {
            const std::string name = std::string(table) + ".txt";
            keep(writeText(dir, name, *text));
            u.settings += "text_file = " + tomlString(name) + "\n";
        }
    }
    ZipLayout layout = readZipLayout(c.archive);
    settleRun(c, layout, u);
    settleShortcut(c, u);
    const InstallerOptions options = optionsFromEntries(readOptionsRecord(info.options).entries);
    settleStartMenu(options, u);
    settleUninstall(options, u);
    keep(extractWithEngine(dir / "app.zip", dir / "files"));
    keep(writeFileAtomically(utf8Path(dir / "onesetup.toml"), ByteString::copyOf(u.settings.data(), u.settings.size()), false));
    for (const std::string& w : u.warnings) std::fprintf(stderr, "onesetup: warning: %s\n", w.c_str());
    for (const std::string& e : errors) std::fprintf(stderr, "onesetup: %s\n", e.c_str());
    return errors.empty() ? 0 : 1;
}

} // namespace onesetup::tools
