// onesetup pack: a settings file and an application folder become one
// installer, after every check that the installer itself cannot make.
#include "app_archive.h"
#include "image_checks.h"
#include "settings.h"
#include "tag_scan.h"
#include "zip_layout.h"

#include "file_io.h"
#include "gbk.h"

#include "payload/payload_format.h"
#include "payload/pe_section.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace onesetup::tools {

namespace fs = std::filesystem;

namespace {

constexpr int kCoverWidth = 94, kCoverHeight = 300;

struct Messages {
    std::vector<std::string> errors, warnings;
    void error(const std::string& m) { errors.push_back(m); }
    void warn(const std::string& m) { warnings.push_back(m); }
};

// Line breaks become CR LF: the installer shows texts as they are stored.
std::string withCrLf(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += "\r\n";
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (s[i] == '\n') {
            out += "\r\n";
        } else {
            out += s[i];
        }
    }
    return out;
}

Text gbkText(const char* key, const std::string& utf8, Messages& m) {
    std::string gbk;
    if (!utf8ToGbk(withCrLf(utf8), &gbk)) {
        m.error(std::string(key) + ": the character " + firstNonGbkCharacter(utf8) + " cannot be written in GBK");
        return {};
    }
    if (gbk.find('\0') != std::string::npos) m.error(std::string(key) + ": a text cannot hold NUL characters");
    return Text(gbk);
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string backslashes(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// Windows finds files without regard to ASCII case.
bool archiveHolds(const ZipLayout& layout, const std::string& gbkPath) {
    std::string want = lowerAscii(backslashes(gbkPath));
    for (const ZipLayoutEntry& e : layout.entries)
        if (!e.isDirectory() && lowerAscii(backslashes(e.name)) == want) return true;
    return false;
}

std::string entryAt(const ZipLayout& layout, int64_t offset) {
    std::string name = "?";
    for (const ZipLayoutEntry& e : layout.entries)
        if (e.localHeaderOffset <= offset) name = e.name;
    std::string utf8;
    return gbkToUtf8(name, &utf8) ? utf8 : name;
}

void checkProcesses(const PackSettings& s, Messages& m) {
    for (const std::string& p : s.processesToEnd) {
        if (p.empty()) m.error("processes_to_end: an empty name");
        else if (p.find_first_of("\\/:") != std::string::npos)
            m.error("processes_to_end: " + p + " is a path; give the program's file name (hello.exe)");
        else if (p.find(',') != std::string::npos) m.error("processes_to_end: " + p + " holds a comma; list each name on its own");
        else if (p.front() == ' ' || p.back() == ' ') m.error("processes_to_end: \"" + p + "\" has blanks around it, which would be kept");
    }
}

void checkHelpPage(const std::string& address, Messages& m) {
    std::string a = lowerAscii(address);
    if (!address.empty() && a.rfind("http://", 0) != 0 && a.rfind("https://", 0) != 0)
        m.error("help_page: " + address + " is not an http:// or https:// address");
}

ByteString readImage(const char* key, const std::string& path, Messages& m) {
    if (path.empty()) return {};
    FileRead r = mapFile(path);
    if (!r.error.empty()) m.error(std::string(key) + ": " + r.error);
    return r.bytes;
}

struct Options {
    std::string settings, output, arch = "x86", stub;
    bool verbose = false, quiet = false;
};

class Progress {
public:
    Progress(bool quiet, bool verbose) : verbose_(verbose), live_(!quiet && !verbose && ::isatty(2)) {}
    void update(const ArchiveProgress& p) {
        if (verbose_) { std::fprintf(stderr, "  %s\n", p.current.c_str()); return; }
        if (!live_) return;
        std::fprintf(stderr, "\rpacking %lld/%lld files, %.1f/%.1f MB ", static_cast<long long>(p.files),
                     static_cast<long long>(p.totalFiles), p.bytes / 1e6, p.totalBytes / 1e6);
        dirty_ = true;
    }
    void done() {
        if (dirty_) std::fputs("\n", stderr);
        dirty_ = false;
    }

private:
    bool verbose_, live_, dirty_ = false;
};

int report(const Messages& m, bool quiet) {
    if (!quiet)
        for (const std::string& w : m.warnings) std::fprintf(stderr, "onesetup: warning: %s\n", w.c_str());
    for (const std::string& e : m.errors) std::fprintf(stderr, "onesetup: %s\n", e.c_str());
    return m.errors.empty() ? 0 : 1;
}

int pack(const Options& o) {
    Messages m;
    SettingsRead read = readPackSettings(o.settings);
    for (const std::string& e : read.errors) m.error(e);
    if (!m.errors.empty()) return report(m, o.quiet);
    const PackSettings& s = read.settings;

    InstallerConfig values;
    values.softwareName = gbkText("name", s.name, m);
    values.agreementTitle = gbkText("agreement.title", s.agreementTitle, m);
    values.agreementText = gbkText("agreement.text", s.agreementText, m);
    values.installTitle = gbkText("install.title", s.installTitle, m);
    values.installText = gbkText("install.text", s.installText, m);
    values.errorHelpPage = gbkText("help_page", s.helpPage, m);
    std::string processes;
    for (const std::string& p : s.processesToEnd) processes += (processes.empty() ? "" : ",") + p;
    values.processesToEnd = gbkText("processes_to_end", processes, m);
    if (s.name.find_first_of("\\/:*?\"<>|") != std::string::npos)
        m.error("name: " + s.name + " holds a character that Windows does not allow in a folder name");
    for (const std::string* field : {&s.shortcutTarget, &s.shortcutName, &s.shortcutDescription})
        if (field->find('|') != std::string::npos) m.error("shortcut: \"" + *field + "\" holds a |, which separates the fields");
    checkProcesses(s, m);
    checkHelpPage(s.helpPage, m);

    values.icon = readImage("icon", s.icon, m);
    values.cover = readImage("cover", s.cover, m);
    if (!values.icon.empty()) {
        ImageCheck c = checkIcon(values.icon);
        if (!c.error.empty()) m.error("icon: " + s.icon + ": " + c.error);
    }
    if (!values.cover.empty()) {
        ImageCheck c = checkCover(values.cover);
        if (!c.error.empty()) m.error("cover: " + s.cover + ": " + c.error);
        else if (c.width > kCoverWidth || c.height > kCoverHeight)
            m.warn("cover: " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                   " is larger than the 94x300 panel; the rest is cut off");
    }
    if (!m.errors.empty()) return report(m, o.quiet);

    std::string gbkName = values.softwareName.str();
    Progress progress(o.quiet, o.verbose);
    if (!s.folder.empty()) {
        ArchiveBuildOptions a;
        a.folder = s.folder;
        a.topFolder = s.name;
        a.onProgress = [&](const ArchiveProgress& p) { progress.update(p); };
        ArchiveBuildResult built = buildAppArchive(a);
        progress.done();
        if (!built.error.empty()) { m.error(built.error); return report(m, o.quiet); }
        values.archive = built.archive;
    } else {
        FileRead zip = mapFile(s.zip);
        if (!zip.error.empty()) { m.error("zip: " + zip.error); return report(m, o.quiet); }
        values.archive = zip.bytes;
    }
    ZipLayout layout = readZipLayout(values.archive);
    for (const ArchiveProblem& p : checkArchiveForInstaller(values.archive, layout, gbkName))
        p.fatal ? m.error(p.message) : m.warn(p.message);

    if (!s.runProgram.empty()) {
        std::string program = gbkText("run.program", backslashes(s.runProgram), m).str();
        if (!archiveHolds(layout, gbkName + "\\" + program))
            m.error("run.program: " + s.runProgram + " is not in the application");
        Text argsText = gbkText("run.arguments", s.runArguments, m);
        values.runAfterInstall = Text(gbkName + "\\" + program + (argsText.empty() ? "" : " " + argsText.str()));
    }
    if (!s.shortcutTarget.empty()) {
        std::string target = gbkText("shortcut.target", backslashes(s.shortcutTarget), m).str();
        if (!archiveHolds(layout, gbkName + "\\" + target))
            m.error("shortcut.target: " + s.shortcutTarget + " is not in the application");
    }
    if (!s.shortcutTarget.empty() || !s.shortcutName.empty() || !s.shortcutDescription.empty()) {
        std::string target;
        if (!s.shortcutTarget.empty()) target = s.name + "\\" + backslashes(s.shortcutTarget);
        values.desktopShortcut = gbkText("shortcut", target + "|" + s.shortcutName + "|" + s.shortcutDescription, m);
    }

    for (int i = 0; i < kPayloadFieldCount; ++i) {
        PayloadField f = static_cast<PayloadField>(i);
        ByteString v = payloadFieldBytes(values, f);
        int64_t at = findPayloadTag(v.data(), v.size());
        if (at < 0) continue;
        if (f == PayloadField::archive)
            m.error("archive: the entry " + entryAt(layout, at) +
                    " holds the bytes of a payload tag in its name or stored data; rename, compress or leave it out");
        else
            m.error(std::string(payloadFieldName(f)) + ": holds the bytes of a payload tag");
    }
    if (!m.errors.empty()) return report(m, o.quiet);

    std::string stubPath = o.stub.empty() ? ownExecutableFolder() + "/onesetup-stub-" + o.arch + ".exe" : o.stub;
    FileRead stub = mapFile(stubPath);
    if (!stub.error.empty()) { m.error(stub.error); return report(m, o.quiet); }
    ByteString payload = writePayload(values);
    EmbedPlan embedded = planEmbedding(stub.bytes, payload);
    if (!embedded.error.empty()) { m.error(embedded.error); return report(m, o.quiet); }
    std::string e = writeFileAtomically(o.output, {embedded.head, embedded.payload, embedded.tail}, true);
    if (!e.empty()) { m.error(e); return report(m, o.quiet); }
    report(m, o.quiet);
    if (!o.quiet)
        std::fprintf(stderr, "wrote %s (%s stub, %.1f MB payload, %zu archive entries)\n", o.output.c_str(),
                     o.arch.c_str(), payload.size() / 1e6, layout.entries.size());
    return 0;
}

} // namespace

int commandPack(int argc, char** argv) {
    Options o;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) return false;
            *into = argv[++i];
            return true;
        };
        if (a == "-o" || a == "--output") { if (!value(&o.output)) return report({{a + " needs a value"}, {}}, false); }
        else if (a == "--arch") { if (!value(&o.arch)) return report({{"--arch needs a value"}, {}}, false); }
        else if (a == "--stub") { if (!value(&o.stub)) return report({{"--stub needs a value"}, {}}, false); }
        else if (a == "--verbose" || a == "-v") o.verbose = true;
        else if (a == "--quiet" || a == "-q") o.quiet = true;
        else if (!a.empty() && a[0] == '-') return report({{"unknown option " + a}, {}}, false);
        else if (o.settings.empty()) o.settings = a;
        else return report({{"pack takes one settings file"}, {}}, false);
    }
    if (o.settings.empty() || o.output.empty()) return report({{"pack needs SETTINGS.toml -o Setup.exe"}, {}}, false);
    if (o.arch != "x86" && o.arch != "x64") return report({{"--arch must be x86 or x64"}, {}}, false);
    return pack(o);
}

int commandInit(int argc, char** argv) {
    if (argc != 3) return report({{"init needs a folder: onesetup init DIR"}, {}}, false);
    fs::path dir = argv[2];
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path file = dir / "onesetup.toml";
    if (fs::exists(file)) return report({{file.string() + " exists already; not overwritten"}, {}}, false);
    std::string e = writeFileAtomically(file.string(), ByteString::copyOf(kExampleSettings, std::strlen(kExampleSettings)), false);
    if (!e.empty()) return report({{e}, {}}, false);
    std::fprintf(stderr, "wrote %s\n", file.string().c_str());
    return 0;
}

} // namespace onesetup::tools
