// onesetup pack: a settings file and an application folder become one
// installer, after every check that the installer itself cannot make.
#include "pack_steps.h"
#include "solid_pack.h"
#include "release_steps.h"
#include "settings.h"

#include "app_tree.h"
#include "file_io.h"
#include "stub_location.h"

#include "payload/pe_section.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <unistd.h>

namespace onesetup::tools {

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string settings, output, arch, stub;  // arch empty: the settings', else x86
    bool verbose = false, quiet = false, best = false;
};

class Progress {
public:
    Progress(bool quiet, bool verbose) : verbose_(verbose), live_(!quiet && !verbose && ::isatty(2)) {}
    void update(const ArchiveProgress& p) {
        if (verbose_) { std::fprintf(stderr, "  %s\n", p.current.c_str()); return; }
        if (!live_) return;
        // A few lines a second: one for each of thousands of small files
        // would be megabytes through a terminal, or a CI log that keeps it.
        const auto now = std::chrono::steady_clock::now();
        if (dirty_ && p.files < p.totalFiles && now - shown_ < std::chrono::milliseconds(250)) return;
        shown_ = now;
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
    std::chrono::steady_clock::time_point shown_{};
};

int report(const Problems& m, bool quiet) {
    if (!quiet)
        for (const std::string& w : m.warnings) std::fprintf(stderr, "onesetup: warning: %s\n", w.c_str());
    for (const std::string& e : m.errors) std::fprintf(stderr, "onesetup: %s\n", e.c_str());
    return m.errors.empty() ? 0 : 1;
}

// The command line's --arch and the settings' arch must agree where both
// are given: an installer is never quietly made for other machines than
// the settings name.
std::string settledArch(const std::string& given, const PackSettings& s, Problems& m) {
    if (!given.empty() && !s.arch.empty() && given != s.arch)
        m.error("--arch " + given + " conflicts with arch = \"" + s.arch + "\" in " + s.settingsFile +
                "; give one of them, or the same");
    return !given.empty() ? given : !s.arch.empty() ? s.arch : "x86";
}

// Every step runs whose inputs are there, so that one run names every
// problem; nothing is written unless none was found.
int pack(const Options& o) {
    Problems m;
    // Checked first: a build that is meant to repeat must not quietly use
    // the real times instead.
    const SourceDateEpoch epoch = sourceDateEpochSetting();
    if (!epoch.error.empty()) m.error(epoch.error);
    // Taken as unset, as reproducible builds' own examples do; but an
    // export of `git log` outside a checkout gives exactly this.
    if (const char* value = std::getenv("SOURCE_DATE_EPOCH"); value && !*value)
        m.warn("SOURCE_DATE_EPOCH is set but empty, so the installer carries the real times and will not repeat "
               "byte for byte (was it set from git log outside a checkout?)");
    SettingsRead read = readPackSettings(o.settings);
    for (const std::string& e : read.errors) m.error(e);
    PackSettings& s = read.settings;
    if (s.settingsFile.empty()) return report(m, o.quiet);  // no settings to go on
    if (o.best) s.compression = "best";
    const std::string arch = settledArch(o.arch, s, m);

    const StubLookup stubLookup = o.stub.empty() ? findStub(arch) : StubLookup{o.stub, {}};
    const std::string& stubPath = stubLookup.path;
    const Problems outputProblems = checkOutputIsNoInput(s, o.output, stubPath);
    m.add(outputProblems);
    m.add(checkSigningInputs(s.sign));
    SettledTexts texts = settleTexts(s);
    SettledOptions options = settleOptions(s);
    CheckedPictures pictures = checkPictures(s);
    m.add(texts.problems);
    m.add(options.problems);
    m.add(pictures.problems);

    InstallerConfig values = texts.values;
    values.icon = pictures.icon;
    values.cover = pictures.cover;
    ZipLayout layout;
    // Without a name that packs, the archive's top-level folder is unknown.
    if ((!s.folder.empty() || !s.zip.empty()) && !s.name.empty() && !values.softwareName.empty()) {
        Progress progress(o.quiet, o.verbose);
        // An output refused as one of the application's own files is packed
        // as one: left out, it would only add a line about what is missing.
        const std::vector<std::string> leaveOut =
            outputProblems.errors.empty() ? std::vector<std::string>{o.output} : std::vector<std::string>{};
        BuiltArchive built = buildArchive(s, leaveOut, [&](const ArchiveProgress& p) { progress.update(p); });
        progress.done();
        m.add(built.problems);
        // An archive past 4 GiB is past every stub's limit, which says more
        // than the Zip64 records its writer then falls back on.
        values.archive = built.archive;
        if (!built.archive.empty() && built.archive.size() <= kLargestStoredFile) {
            CheckedArchive checked = checkArchive(values.archive, s, texts);
            m.add(checked.problems);
            layout = checked.layout;
            // Checked as the ZIP it decodes to; the stream is what the
            // payload carries.
            if (s.options.solidArchive && m.errors.empty()) {
                SolidPackResult solid = packSolid(values.archive, s.compression == "best");
                if (!solid.error.empty()) m.error(solid.error);
                values.archive = solid.value;
            }
        }
    }
    m.add(checkValuesHoldNoTag(values, layout));

    FileRead stub = stubLookup.error.empty() ? mapFile(stubPath) : FileRead{{}, stubLookup.error};
    PreparedStub prepared;
    PeArch stubArch = arch == "x64" ? PeArch::x64 : PeArch::x86;
    if (!stub.error.empty()) {
        prepared.problems.error(stub.error);
    } else if (const PeFileInfo info = inspectPeFile(stub.bytes); !info.error.empty()) {
        prepared.problems.error((o.stub.empty() ? "the stub " : "--stub: ") + stubPath + " is " + info.error);
    } else {
        stubArch = info.arch;
        prepared = prepareStub(s, stub.bytes);
        if (!o.arch.empty() || !s.arch.empty()) m.add(checkStubArch(stub.bytes, stubPath, arch));
    }
    m.add(prepared.problems);
    if (!values.archive.empty()) m.add(checkPayloadFits(values, stubArch));
    if (!m.errors.empty()) return report(m, o.quiet);
    // The uninstaller is made, and signed, before the installer that carries it.
    if (s.options.uninstall && s.sign.enabled && !o.quiet)
        std::fprintf(stderr, "signing the uninstaller with %s...\n",
                     s.sign.command.empty() ? "osslsigncode" : s.sign.command.front().c_str());
    CarriedUninstaller uninstaller = carryUninstaller(s.sign, prepared.stub, options.record, o.output);
    m.add(uninstaller.problems);
    if (!m.errors.empty()) return report(m, o.quiet);
    // A signed release never shows under its name before it is signed.
    const std::string unsignedPath = s.sign.enabled ? o.output + ".unsigned" : o.output;
    std::optional<RemovedIfInterrupted> interruptedUnsigned;
    if (s.sign.enabled) interruptedUnsigned.emplace(unsignedPath);
    Embedded embedded = embedInstaller(values, prepared.stub, unsignedPath, uninstaller.record);
    m.add(embedded.problems);
    std::string signer;
    if (s.sign.enabled && m.errors.empty()) {
        // A signing tool may wait on a timestamp server or a token: say what
        // pack is waiting for.
        if (!o.quiet)
            std::fprintf(stderr, "signing %s with %s...\n", o.output.c_str(),
                         s.sign.command.empty() ? "osslsigncode" : s.sign.command.front().c_str());
        SignedInstaller signedInstaller = signInstaller(s.sign, unsignedPath, o.output);
        m.add(signedInstaller.problems);
        signer = signedInstaller.signer;
    }
    if (report(m, o.quiet) != 0) return 1;
    if (!o.quiet)
        std::fprintf(stderr, "wrote %s (%s stub, %.1f MB payload, %zu archive %s)\n", o.output.c_str(),
                     arch.c_str(), embedded.payloadSize / 1e6, layout.entries.size(),
                     layout.entries.size() == 1 ? "entry" : "entries");
    if (!o.quiet && !signer.empty()) std::fprintf(stderr, "signed by %s\n", signer.c_str());
    if (!o.quiet && !uninstaller.signer.empty())
        std::fprintf(stderr, "uninstaller signed by %s\n", uninstaller.signer.c_str());
    return 0;
}

} // namespace

const char kPackUsage[] =
    "usage: onesetup pack SETTINGS.toml -o Setup.exe [options]\n"
    "  -o, --output FILE   the installer to write (never one of the inputs)\n"
    "  --arch x86|x64      the stub to use, as the arch setting; x86 (the default) runs on 32- and 64-bit Windows\n"
    "  --best              the strongest compression (as compression = \"best\"): smaller, slower to pack\n"
    "  --stub STUB.exe     a stub of your own instead of onesetup's (beside it, or in ../share/onesetup)\n"
    "  -v, --verbose       name each file as it is packed\n"
    "  -q, --quiet         errors only\n"
    "  -h, --help          this text\n";

int commandPack(int argc, char** argv) {
    Options o;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") { std::fputs(kPackUsage, stdout); return 0; }
        // Given twice, one of them would be quietly dropped; given empty,
        // the option would read as not given.
        std::string refused;
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) { refused = a + " needs a value"; return false; }
            if (!into->empty()) { refused = a + " is given twice; give it once"; return false; }
            if (!*argv[i + 1]) { refused = a + " is given an empty value"; return false; }
            *into = argv[++i];
            return true;
        };
        // A flag is refused twice as a value is: the second was as likely
        // meant for another flag as for a repeat.
        auto flag = [&](bool* into) {
            if (*into) { refused = a + " is given twice; give it once"; return false; }
            *into = true;
            return true;
        };
        if (a == "-o" || a == "--output") { if (!value(&o.output)) return report({{refused}, {}}, false); }
        else if (a == "--arch") { if (!value(&o.arch)) return report({{refused}, {}}, false); }
        else if (a == "--stub") { if (!value(&o.stub)) return report({{refused}, {}}, false); }
        else if (a == "--verbose" || a == "-v") { if (!flag(&o.verbose)) return report({{refused}, {}}, false); }
        else if (a == "--quiet" || a == "-q") { if (!flag(&o.quiet)) return report({{refused}, {}}, false); }
        else if (a == "--best") { if (!flag(&o.best)) return report({{refused}, {}}, false); }
        else if (!a.empty() && a[0] == '-') return report({{"unknown option " + a}, {}}, false);
        else if (o.settings.empty()) o.settings = a;
        else return report({{"pack takes one settings file"}, {}}, false);
    }
    // One of the two would be quietly dropped; which one was meant is not
    // for pack to guess.
    if (o.verbose && o.quiet) return report({{"--verbose and --quiet both given; give one"}, {}}, false);
    if (o.settings.empty() || o.output.empty()) return report({{"pack needs SETTINGS.toml -o Setup.exe"}, {}}, false);
    if (!o.arch.empty() && o.arch != "x86" && o.arch != "x64") return report({{"--arch must be x86 or x64"}, {}}, false);
    return pack(o);
}

// A project that packs as it is: the settings and, unless one is there
// already, the application folder they name, holding a readme to replace.
int commandInit(int argc, char** argv) {
    // init takes no options; one that looks like one is a mistake, not a
    // folder to make (a folder of that name is ./-x).
    for (int i = 2; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1])
            return report({{std::string("unknown option ") + argv[i] + " (a folder of that name is ./" + argv[i] +
                            ")\nusage:\n  onesetup init DIR"}, {}}, false);
    if (argc < 3) return report({{"init needs a folder: onesetup init DIR"}, {}}, false);
    if (argc > 3)
        return report({{"init takes one folder, not " + std::to_string(argc - 2) + ": onesetup init DIR"}, {}}, false);
    if (!*argv[2]) return report({{"init: the folder name is empty; give a folder: onesetup init DIR"}, {}}, false);
    fs::path dir = pathFromUtf8(argv[2]);
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path file = dir / "onesetup.toml";
    if (fs::exists(file)) return report({{utf8Path(file) + " exists already; not overwritten"}, {}}, false);
    fs::path app = dir / "app";
    if (!fs::exists(app)) {
        fs::create_directories(app, ec);
        std::string e = writeFileAtomically(utf8Path(app / "readme.txt"),
                                            ByteString::copyOf(kStarterReadme, std::strlen(kStarterReadme)), false);
        if (!e.empty()) return report({{e}, {}}, false);
        std::fprintf(stderr, "wrote %s (the application folder: put your files there)\n", utf8Path(app).c_str());
    }
    std::string e = writeFileAtomically(utf8Path(file), ByteString::copyOf(kExampleSettings, std::strlen(kExampleSettings)), false);
    if (!e.empty()) return report({{e}, {}}, false);
    std::fprintf(stderr, "wrote %s\n", utf8Path(file).c_str());
    return 0;
}

} // namespace onesetup::tools
