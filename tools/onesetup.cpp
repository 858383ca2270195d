// onesetup: the publisher's tool. Writes payloads, embeds them into a stub,
// and reads installers back the way the installer itself reads them.
#include "authenticode.h"
#include "file_io.h"
#include "gbk.h"
#include "stub_location.h"
#include "version.h"
#include "winget_manifest.h"

#include "archive/raw_inflate.h"
#include "payload/installer_options.h"
#include "payload/integrity.h"
#include "payload/payload_format.h"
#include "payload/pe_resources.h"
#include "payload/pe_section.h"
#include "payload/tag_scan.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <map>
#include <string>
#include <vector>

using namespace onesetup;
using namespace onesetup::tools;

namespace onesetup::tools {
// Called only under ONESETUP_WITH_PACK; a build without it needs no definitions, as a declaration
// that is never used asks nothing of the linker.
int commandPack(int argc, char** argv);
int commandInit(int argc, char** argv);
int commandUnpack(int argc, char** argv);
int commandWinget(int argc, char** argv);
} // namespace onesetup::tools

// Must stay outside the unnamed namespace: declared inside, it would be a different function,
// local to this source file.
int commandExtract(int argc, char** argv);

namespace {

// Each command's own usage, and together the tool's; only the commands this
// build has.
struct CommandUsage {
    const char* command;
    // Printed as it stands, so each text brings its own indentation and its final newline.
    const char* text;
};
// The help lists the commands in this order. A new command needs an entry here as well as a branch
// in run(), under the same #ifdef.
const CommandUsage kCommandUsages[] = {
#ifdef ONESETUP_WITH_PACK
    {"pack", "  onesetup pack SETTINGS.toml -o Setup.exe [--arch x86|x64] [--best] [--stub STUB.exe] [--verbose|--quiet]\n"},
    {"init", "  onesetup init DIR          (writes a commented DIR/onesetup.toml)\n"},
    {"unpack", "  onesetup unpack INSTALLER.exe DIR [--without-options]   (the installer back as a project)\n"},
    {"winget", "  onesetup winget SETUP.exe [SETUP-x86.exe] --id PUBLISHER.APP --url URL [--url URL] --out DIR ...\n"
               "                  (winget manifests; onesetup winget --help lists the rest)\n"},
#endif
    {"payload", "  onesetup payload -o PAYLOAD [--archive ZIP] [--icon ICO] [--cover IMAGE]\n"
                "                   [--FIELD TEXT | --FIELD-file FILE]...\n"
                "      FIELD: agreementTitle agreementText installTitle installText runAfterInstall\n"
                "             processesToEnd desktopShortcut softwareName errorHelpPage\n"
                "      (TEXT is UTF-8 and is stored as GBK; a FILE is stored as it is)\n"},
    {"embed", "  onesetup embed PAYLOAD -o OUT.exe [--arch x86|x64] [--stub STUB.exe]\n"},
    {"inspect", "  onesetup inspect INSTALLER.exe [--json]\n"},
    {"extract", "  onesetup extract ARCHIVE DIR\n"},
};

std::string allUsage() {
    std::string u = "usage:\n";
    for (const CommandUsage& c : kCommandUsages) u += c.text;
    return u + "  onesetup --version\n  onesetup COMMAND --help\n";
}

// Help that was asked for goes to stdout and ends with 0, unlike the usage that follows an error.
// A name without an entry prints nothing.
int printUsageOf(const std::string& command) {
    for (const CommandUsage& c : kCommandUsages)
        if (command == c.command) std::printf("usage:\n%s", c.text);
    return 0;
}

// For the commands that take only names: -h or --help anywhere asks for help
// (a file of that name is ./-h).
bool helpAsked(int argc, char** argv) {
    // Starts after the program and the command name.
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
    return false;
}

// Returns the exit code, so that a command can print and leave in one statement. Code 1 serves for
// wrong arguments and for files that cannot be used; inspect gives other codes for what it finds.
int fail(const std::string& message, int code = 1) {
    std::fprintf(stderr, "onesetup: %s\n", message.c_str());
    return code;
}

// "--name value" options and "--flag" flags among the operands. Each is
// taken once: given twice, one of the two would be quietly dropped. A name
// the command does not know is refused rather than taken as an operand or
// as eating the next argument; an empty file name is refused rather than
// read as no file.
struct Args {
    std::vector<std::string> positional;
    // Keyed by the name without its dashes, as are the flags.
    std::map<std::string, std::string> options;
    std::vector<std::string> flags;
    // When set, parsing stopped there and the other members hold only what came before.
    std::string error;
    bool help = false;
};

struct ArgNames {
    std::vector<std::string> values;  // options that take a value
    std::vector<std::string> flags;
    // A name listed here must be in `values` too: parseArgs looks here only after finding it
    // there.
    std::vector<std::string> files;   // of `values`, those naming a file
};

bool listed(const std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names) if (n == name) return true;
    return false;
}

// Sorts the arguments from index `first` on. For embed, `p.bin -o out.exe --arch x64` gives the
// operand p.bin and the options o = out.exe and arch = x64.
Args parseArgs(int argc, char** argv, int first, const ArgNames& names) {
    Args a;
    for (int i = first; i < argc; ++i) {
        std::string s = argv[i];
        // A single "-" is an operand, since it has no name after the dash.
        if (s.size() > 1 && s[0] == '-') {
            // The number of dashes does not matter: -o and --o are the same option. An argument of
            // dashes alone gets an empty name and is refused below as unknown.
            const std::size_t dashes = s.find_first_not_of('-');
            const std::string name = dashes == std::string::npos ? std::string() : s.substr(dashes);
            // Parsing goes on after help. The commands test `help` before `error`, so `--help
            // --bogus` prints the usage, while `--bogus --help` has already stopped at the unknown
            // option.
            if (name == "help" || name == "h") { a.help = true; continue; }
            if (listed(names.flags, name)) {
                if (listed(a.flags, name)) { a.error = "option " + s + " given twice; give it once"; return a; }
                a.flags.push_back(name);
                continue;
            }
            if (!listed(names.values, name)) { a.error = "unknown option " + s; return a; }
            if (i + 1 >= argc) { a.error = "option " + s + " needs a value"; return a; }
            if (a.options.count(name)) { a.error = "option " + s + " given twice; give it once"; return a; }
            // Only file names are refused when empty; an empty text is a value like any other.
            if (!*argv[i + 1] && listed(names.files, name)) {
                a.error = "option " + s + " is given an empty file name";
                return a;
            }
            // Stepping over the value means that it is never examined as an option, so a text may
            // begin with a dash.
            a.options[name] = argv[++i];
        } else {
            a.positional.push_back(s);
        }
    }
    return a;
}

// The operands as a message shows them.
std::string listedOperands(const std::vector<std::string>& operands) {
    std::string out;
    for (const std::string& o : operands) out += (out.empty() ? "" : ", ") + ("\"" + o + "\"");
    return out;
}

// Whether writing `output` would replace the file `input`: the same file
// under another name or through a link counts too.
bool sameFile(const std::string& output, const std::string& input) {
    namespace fs = std::filesystem;
    // With an error code the calls below do not throw; an output that does not exist yet is an
    // ordinary case here.
    std::error_code ec;
    const fs::path out = pathFromUtf8(output), in = pathFromUtf8(input);
    if (fs::equivalent(out, in, ec)) return true;
    // Compares the names alone, for paths the file system could not match: `dir/../p.bin` and
    // `p.bin` become the same absolute path, whether or not the file exists.
    return fs::absolute(out, ec).lexically_normal() == fs::absolute(in, ec).lexically_normal();
}

bool hasFlag(const Args& a, const char* f) {
    for (const auto& x : a.flags) if (x == f) return true;
    return false;
}

// The result counts only when *found is true; the archive returned at the end merely fills the
// return value.
PayloadField fieldByName(const std::string& name, bool* found) {
    for (int i = 0; i < kPayloadFieldCount; ++i) {
        PayloadField f = static_cast<PayloadField>(i);
        if (name == payloadFieldName(f)) { *found = true; return f; }
    }
    *found = false;
    return PayloadField::archive;
}

// Archive, icon and cover keep their bytes as they are; the other fields go through bytesToText.
// The switch has no default, so a field added to the enum must be added here or its value is
// dropped.
void setField(InstallerConfig& c, PayloadField f, const ByteString& v) {
    switch (f) {
    case PayloadField::archive: c.archive = v; break;
    case PayloadField::icon: c.icon = v; break;
    case PayloadField::cover: c.cover = v; break;
    case PayloadField::agreementTitle: c.agreementTitle = bytesToText(v); break;
    case PayloadField::agreementText: c.agreementText = bytesToText(v); break;
    case PayloadField::installTitle: c.installTitle = bytesToText(v); break;
    case PayloadField::installText: c.installText = bytesToText(v); break;
    case PayloadField::runAfterInstall: c.runAfterInstall = bytesToText(v); break;
    case PayloadField::processesToEnd: c.processesToEnd = bytesToText(v); break;
    case PayloadField::desktopShortcut: c.desktopShortcut = bytesToText(v); break;
    case PayloadField::softwareName: c.softwareName = bytesToText(v); break;
    case PayloadField::errorHelpPage: c.errorHelpPage = bytesToText(v); break;
    }
}

const char* verdictName(PayloadVerdict v) {
    switch (v) {
    case PayloadVerdict::sound: return "ok";
    case PayloadVerdict::incomplete: return "incomplete";
    case PayloadVerdict::damaged: return "damaged";
    }
    // Reached only by a value outside the enum.
    return "?";
}

// Builds a payload from options alone: each value is fetched and checked, the whole is then
// searched for tags, and only after that is the output written.
int commandPayload(int argc, char** argv) {
    // The options are made from the payload's own field list, so a new field gets them without a
    // change here. The text field agreementTitle, for example, accepts --agreementTitle and
    // --agreementTitle-file.
    ArgNames names{{"o"}, {}, {"o"}};
    for (int i = 0; i < kPayloadFieldCount; ++i) {
        const PayloadField f = static_cast<PayloadField>(i);
        const std::string name = payloadFieldName(f);
        names.values.push_back(name);
        // For a field of bytes the plain option names a file too, so an empty value is refused
        // there as well.
        if (!payloadFieldIsText(f)) names.files.push_back(name);
        names.values.push_back(name + "-file");
        names.files.push_back(name + "-file");
    }
    Args a = parseArgs(argc, argv, 2, names);
    if (a.help) return printUsageOf("payload");
    if (!a.error.empty()) return fail(a.error);
    if (!a.positional.empty())
        return fail("payload takes no operands, only options (given " + listedOperands(a.positional) + ")\n" + allUsage());
    if (!a.options.count("o")) return fail(std::string("payload needs -o FILE\n") + allUsage());
    InstallerConfig values;
    std::vector<ByteString> keep;
    // The fields set so far, under their own names, so that the two spellings of one field are
    // seen as the same.
    std::vector<PayloadField> given;
    // The map goes through the options by name, not in command-line order; with several bad values
    // the first by name is the one reported.
    for (const auto& [name, value] : a.options) {
        if (name == "o") continue;
        // The length test comes first because the compare starts five characters from the end.
        // More than five also leaves at least one character for the field's name.
        bool fromFile = name == "archive" || name == "icon" || name == "cover" ||
                        (name.size() > 5 && name.compare(name.size() - 5, 5, "-file") == 0);
        std::string fieldName = name;
        // "installText-file" has 16 characters and is cut to the 11 of "installText".
        if (fieldName.size() > 5 && fieldName.compare(fieldName.size() - 5, 5, "-file") == 0)
            fieldName.resize(fieldName.size() - 5);
        bool known = false;
        PayloadField f = fieldByName(fieldName, &known);
        if (!known) return fail("unknown option --" + name);
        // --FIELD and --FIELD-file both given: one of the two would be lost.
        for (PayloadField g : given)
            if (g == f) return fail(std::string("--") + fieldName + " and --" + fieldName + "-file both given; give one");
        given.push_back(f);
        ByteString bytes;
        if (fromFile) {
            // Tested before the file is mapped and long before anything is written, as the output
            // may replace an existing file.
            if (sameFile(a.options["o"], value))
                return fail("-o: " + a.options["o"] + " is the file given to --" + name + "; writing the payload there would destroy it");
            FileRead r = mapFile(value);
            if (!r.error.empty()) return fail(r.error);
            bytes = r.bytes;
        } else {
            std::string gbk;
            // Only text typed on the command line is converted. The bytes of a FILE go in
            // unchanged, so such a file must already be in GBK to be shown as text.
            if (!utf8ToGbk(value, &gbk)) return fail("--" + name + ": text cannot be written in GBK");
            bytes = ByteString::adopt(gbk);
        }
        // Applies to typed texts and to texts from files; archive, icon and cover may hold NUL
        // bytes.
        if (payloadFieldIsText(f) && std::memchr(bytes.data(), 0, static_cast<std::size_t>(bytes.size())))
            return fail("--" + name + ": a text must not hold NUL bytes");
        setField(values, f, bytes);
    }
    // The installer refuses a payload without an archive as damaged.
    if (values.archive.empty()) return fail("payload needs --archive ZIP: an installer without one cannot install");
    for (int i = 0; i < kPayloadFieldCount; ++i) {
        PayloadField f = static_cast<PayloadField>(i);
        ByteString v = payloadFieldBytes(values, f);
        // A negative result means no tag. Every field is searched, the archive included, since a
        // tag would split the payload wherever it stood.
        if (findPayloadTag(v.data(), v.size()) >= 0)
            return fail(std::string("the ") + payloadFieldName(f) +
                        " value holds the bytes of a payload tag; the installer would cut it apart there");
    }
    // The first write of the command: a failed check above leaves an existing output as it was.
    std::string e = writeFileAtomically(a.options["o"], writePayload(values), false);
    return e.empty() ? 0 : fail(e);
}

// Puts a payload into a stub. Both inputs are checked before the output is touched, and the parts
// are written in the order the plan gives them.
int commandEmbed(int argc, char** argv) {
    // The third list names the options that hold files. --arch is not among them, but an empty
    // value fails the test for x86 or x64 below.
    Args a = parseArgs(argc, argv, 2, {{"o", "arch", "stub"}, {}, {"o", "stub"}});
    if (a.help) return printUsageOf("embed");
    if (!a.error.empty()) return fail(a.error);
    if (a.positional.size() > 1)
        return fail("embed takes one payload, not " + std::to_string(a.positional.size()) + " (" +
                    listedOperands(a.positional) + ")\n" + allUsage());
    if (a.positional.size() != 1 || !a.options.count("o")) return fail(std::string("embed needs PAYLOAD -o OUT.exe\n") + allUsage());
    std::string arch = a.options.count("arch") ? a.options["arch"] : "x86";
    if (arch != "x86" && arch != "x64") return fail("--arch must be x86 or x64");
    // A stub named by the user is taken as it is and nothing is looked up; otherwise findStub
    // chooses one for the architecture.
    const StubLookup lookup = a.options.count("stub") ? StubLookup{a.options["stub"], {}} : findStub(arch);
    if (!lookup.error.empty()) return fail(lookup.error);
    const std::string& stubPath = lookup.path;
    // Compares the output with both inputs before either is mapped. The stub counts also when it
    // was found rather than named.
    for (const auto& [what, input] : {std::pair<const char*, std::string>{"the payload", a.positional[0]}, {"the stub", stubPath}})
        if (sameFile(a.options["o"], input))
            return fail("-o: " + a.options["o"] + " is " + what + "; writing the installer there would destroy it");
    FileRead payload = mapFile(a.positional[0]);
    if (!payload.error.empty()) return fail(payload.error);
    // Read as the installer will read it: anything but a sound payload would
    // only ever show the user a damaged-installer message.
    const PayloadVerdict verdict = loadInstallerConfig(payload.bytes).verdict;
    if (verdict != PayloadVerdict::sound)
        return fail(a.positional[0] + ": not a payload the installer accepts (" + verdictName(verdict) +
                    "); make one with onesetup payload");
    FileRead stub = mapFile(stubPath);
    if (!stub.error.empty()) return fail(stub.error);
    PeFileInfo info = inspectPeFile(stub.bytes);
    if (!info.error.empty()) return fail(stubPath + ": " + info.error);
    // Checks only a stub that was looked up. With --stub the file's own architecture stands and
    // --arch is not compared with it, so an x64 stub is accepted although the default is x86.
    if (!a.options.count("stub") && info.arch != (arch == "x64" ? PeArch::x64 : PeArch::x86))
        return fail(stubPath + " is not an " + arch + " stub");
    EmbedPlan r = planEmbedding(stub.bytes, payload.bytes);
    if (!r.error.empty()) return fail(r.error);
    // The three pieces are passed separately and need not be joined in memory first.
    std::string e = writeFileAtomically(a.options["o"], {r.head, r.payload, r.tail}, true);
    return e.empty() ? 0 : fail(e);
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // As unsigned char, bytes from 0x80 up are not negative and miss the control-character test
    // below. They are copied unchanged, so the text must be UTF-8 for the result to be valid JSON.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Beside the payload's verdicts (0, 2, 3) and a stub too small (4).
constexpr int kNotAnInstaller = 5, kSignatureMismatch = 6, kOptionsDamaged = 7;

int verdictExitCode(PayloadVerdict v) {
    // Code 1 is left out, as it is the one fail() uses by default.
    return v == PayloadVerdict::sound ? 0 : v == PayloadVerdict::incomplete ? 2 : 3;
}

// UTF-8 rendering of a text field; false for byte fields and for bytes that
// are not valid GBK.
bool renderText(PayloadField f, const ByteString& v, std::string* out) {
    // The conversion runs only for text fields; *out is to be read only when the result is true.
    return payloadFieldIsText(f) && gbkToUtf8(v.toString(), out);
}

// Each option as `name: value`, values rendered as in the JSON form.
std::vector<std::pair<std::string, std::string>> renderOptions(const OptionsRead& read) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const OptionEntry& e : read.entries) {
        // Null for a key the table does not know. Such an option is still listed, under its
        // number, so that nothing in the record goes unmentioned.
        const OptionInfo* info = optionInfo(e.key);
        char unknown[32];
        // Key 0x12 is written key_0x0012.
        std::snprintf(unknown, sizeof unknown, "key_0x%04x", static_cast<unsigned>(e.key));
        std::string name = info ? info->name : unknown;
        std::string text;
        // A flag is true when its first byte is not zero, so its value must have at least one
        // byte. A text that is not valid GBK falls through to the last branch and is shown by size
        // and MD5, like a value of an unknown key.
        if (info && info->kind == OptionKind::flag) out.push_back({name, e.value.data()[0] ? "true" : "false"});
        else if (info && info->kind == OptionKind::text && gbkToUtf8(e.value.toString(), &text)) out.push_back({name, jsonString(text)});
        else out.push_back({name, "{\"size\": " + std::to_string(e.value.size()) + ", \"md5\": " + jsonString(md5Text(e.value).str()) + "}"});
    }
    return out;
}

// What winget would see: the scope and elevation the execution level
// means to it, and the Apps & Features key that is its product code. The
// JSON form gives the manifest's own values for a script to test; the
// text form says what they mean.
struct WingetView {
    std::string scope;  // the manifest's Scope; empty when it states none
    std::string scopeExplained, elevation, productCode;
};
WingetView wingetViewOf(const LevelRead& level, const OptionsRead& options, const InstallerConfig& config) {
    // An executable without an execution level is treated as highestAvailable.
    const WingetScope s = wingetScopeFor(level.found ? level.level : ExecutionLevel::highestAvailable);
    std::string name;
    // A product code needs a sound options record, the uninstall option and a software name that
    // converts from GBK. The tests run in that order, so `name` is filled only when the first two
    // hold.
    const bool registers = options.verdict == OptionsVerdict::sound && optionsFromEntries(options.entries).uninstall &&
                           gbkToUtf8(config.softwareName.str(), &name);
    return {s.scope, s.explained, s.elevation, registers ? name : ""};
}
std::string wingetText(const LevelRead& level, const OptionsRead& options, const InstallerConfig& config) {
    const WingetView w = wingetViewOf(level, options, config);
    return "winget scope: " + w.scopeExplained + "\nwinget elevation: " + w.elevation + "\nwinget product code: " +
           (w.productCode.empty() ? std::string("none (no Apps & Features entry)") : jsonString(w.productCode)) + "\n";
}
std::string wingetJson(const LevelRead& level, const OptionsRead& options, const InstallerConfig& config) {
    const WingetView w = wingetViewOf(level, options, config);
    // Null stands for a scope the manifest does not state and for an installer without a product
    // code; the text form uses words instead.
    return "{\"scope\": " + (w.scope.empty() ? std::string("null") : jsonString(w.scope)) +
           ", \"elevation\": " + jsonString(w.elevation) +
           ", \"product_code\": " + (w.productCode.empty() ? std::string("null") : jsonString(w.productCode)) + "}";
}

// Reads the payload, the options, the execution level and the signatures first, then builds the
// whole report as one string, and last chooses the exit code. Damage found in the payload or the
// options does not stop the report: it is printed with what could be read.
int commandInspect(int argc, char** argv) {
    Args a = parseArgs(argc, argv, 2, {{}, {"json"}, {}});
    if (a.help) return printUsageOf("inspect");
    if (!a.error.empty()) return fail(a.error);
    if (a.positional.size() > 1)
        return fail("inspect takes one installer, not " + std::to_string(a.positional.size()) + " (" +
                    listedOperands(a.positional) + ")\n" + allUsage());
    if (a.positional.size() != 1) return fail(std::string("inspect needs INSTALLER.exe\n") + allUsage());
    FileRead file = mapFile(a.positional[0]);
    if (!file.error.empty()) return fail(file.error);
    PeFileInfo info = inspectPeFile(file.bytes);
    if (!info.error.empty()) return fail(a.positional[0] + ": " + info.error);
    // Any other program, the bare stub included: no payload to judge.
    if (!info.hasPayloadSection)
        return fail(a.positional[0] + ": not an onesetup installer (a Windows executable without a payload section)",
                    kNotAnInstaller);
    ConfigLoad load = loadInstallerConfig(info.payload);
    // The installer refuses a damaged options record as it refuses a damaged
    // payload; the exit code tells the two apart.
    OptionsRead options = readOptionsRecord(info.options);
    // Set only when the payload itself is sound, so if both are damaged the exit code speaks of
    // the payload. It must be worked out before the next line changes the verdict it tests.
    const bool optionsDamaged = options.verdict == OptionsVerdict::damaged && load.verdict == PayloadVerdict::sound;
    // Makes the printed status "damaged"; optionsDamaged remembers which part was at fault.
    if (optionsDamaged) load.verdict = PayloadVerdict::damaged;
    LevelRead level = readExecutionLevel(file.bytes);
    const std::string levelName = level.found ? executionLevelName(level.level) : "none";
    SignatureRead signature = readSignature(file.bytes);
    // The first case that holds decides: no signature, one that cannot be read, one that disagrees
    // with the file. "matches" means that neither an error nor a mismatch was reported.
    const std::string signatureState = !signature.signedFile      ? "none"
                                       : !signature.error.empty()  ? "unreadable"
                                       : !signature.mismatch.empty() ? "does not match"
                                                                     : "matches";
    // Takes the error before the mismatch, the same order as the state above.
    const std::string signatureProblem = !signature.error.empty() ? signature.error : signature.mismatch;
    // Tests the very words chosen for signatureState, as does the exit code at the end; a changed
    // word must be changed in all these places.
    const std::string signedBy = signatureState == "none"         ? "none"
                                 : signatureState == "unreadable" ? "unreadable (" + signature.error + ")"
                                 : signatureState == "does not match"
                                     ? "does not match the file (" + signature.mismatch + "); made by " + signature.signer
                                     : "signed by " + signature.signer;
    // The uninstaller the installer carries, signed or not, beside the
    // installer's own signature: what an installation will write.
    const ByteString carried = optionsFromEntries(options.entries).uninstallerImage;
    // The compressed data starts after the first four bytes of the carried image. The size to
    // expect comes from packedUninstallerSize.
    const ByteString uninstallerFile =
        carried.empty() ? ByteString() : inflateWhole(carried.slice(4, carried.size() - 4), packedUninstallerSize(carried));
    const SignatureRead uninstallerSignature = readSignature(uninstallerFile);
    // An image that is carried but inflates to nothing counts as damaged. Unlike the installer's
    // own state, a signature that cannot be read is reported here as "does not match".
    const std::string uninstallerState = carried.empty()                          ? "none"
                                         : uninstallerFile.empty()                ? "damaged"
                                         : !uninstallerSignature.signedFile       ? "unsigned"
                                         : !uninstallerSignature.error.empty() ||
                                                   !uninstallerSignature.mismatch.empty()
                                             ? "does not match"
                                             : "matches";
    const std::string uninstallerLine =
        uninstallerState == "none"       ? "none carried (made from the installer's stub at installation)"
        : uninstallerState == "damaged"  ? "damaged"
        : uninstallerState == "unsigned" ? std::to_string(uninstallerFile.size()) + " bytes, unsigned"
        : uninstallerState == "matches"
            ? std::to_string(uninstallerFile.size()) + " bytes, signed by " + uninstallerSignature.signer
            : std::to_string(uninstallerFile.size()) + " bytes, signature does not match";
    // A payload beyond what its stub can map never reaches the window.
    const bool tooLarge = info.arch != PeArch::unknown && info.payload.size() > maxPayloadFor(info.arch);
    // The size takes precedence over the verdict: even a sound payload is reported as too large.
    const std::string status = tooLarge ? "too large for " + std::string(peArchName(info.arch)) : verdictName(load.verdict);
    const bool json = hasFlag(a, "json");
    std::string out;
    if (json) {
        out = "{\"status\": " + jsonString(status) + ", \"arch\": " + jsonString(peArchName(info.arch)) +
              ", \"payload_size\": " + std::to_string(info.payload.size()) +
              ", \"stored_integrity\": " + jsonString(load.storedIntegrity.str()) +
              ", \"computed_integrity\": " + jsonString(load.computedIntegrity.str()) +
              ", \"execution_level\": " + jsonString(levelName) +
              ", \"signed\": " + (signature.signedFile ? "true" : "false") +
              ", \"signer\": " + (signature.signer.empty() ? "null" : jsonString(signature.signer)) +
              ", \"signature\": " + jsonString(signatureState) +
              ", \"signature_problem\": " + (signatureProblem.empty() ? "null" : jsonString(signatureProblem)) +
              ", \"uninstaller\": " + jsonString(uninstallerState) +
              ", \"uninstaller_signer\": " +
                  (uninstallerSignature.signer.empty() ? "null" : jsonString(uninstallerSignature.signer)) +
              ", \"options\": {";
        // A damaged record lists none of its entries; the reason stands in their place, under the
        // name "damaged".
        if (options.verdict == OptionsVerdict::damaged) {
            out += "\"damaged\": " + jsonString(options.error);
        } else {
            bool first = true;
            for (const auto& [name, value] : renderOptions(options)) {
                // The value is already JSON from renderOptions and must not be quoted again; only
                // the name is.
                out += std::string(first ? "" : ", ") + jsonString(name) + ": " + value;
                first = false;
            }
        }
        // Closes the options and opens the config object, which the loop over the fields fills.
        // The two braces after that loop close the config and the whole report.
        out += "}, \"winget\": " + wingetJson(level, options, load.config) + ", \"config\": {";
    } else {
        out = "status: " + status + "\narch: " + peArchName(info.arch) + "\nexecution level: " + levelName +
              "\nsignature: " + signedBy +
              (optionsFromEntries(options.entries).uninstall || !carried.empty() ? "\nuninstaller: " + uninstallerLine : "") +
              "\npayload: " + std::to_string(info.payload.size()) + " bytes" +
              "\nstored integrity: " + load.storedIntegrity.str() +
              "\ncomputed integrity: " + load.computedIntegrity.str() + "\n";
        if (options.verdict == OptionsVerdict::damaged) out += "options: damaged (" + options.error + ")\n";
        else if (options.entries.empty()) out += "options: none\n";
        else {
            out += "options:\n";
            for (const auto& [name, value] : renderOptions(options)) out += "  " + name + ": " + value + "\n";
        }
        out += wingetText(level, options, load.config);
    }
    // All fields are listed in both forms, empty ones too, in the order of the enum.
    for (int i = 0; i < kPayloadFieldCount; ++i) {
        PayloadField f = static_cast<PayloadField>(i);
        ByteString v = payloadFieldBytes(load.config, f);
        std::string text;
        // False for archive, icon and cover and for a text that is not valid GBK: the JSON then
        // has null as its text, and the text form shows size and MD5.
        bool hasText = renderText(f, v, &text);
        if (json) {
            out += std::string(i ? ", " : "") + jsonString(payloadFieldName(f)) + ": {\"size\": " +
                   std::to_string(v.size()) + ", \"md5\": " + jsonString(md5Text(v).str()) +
                   ", \"text\": " + (hasText ? jsonString(text) : "null") + "}";
        } else {
            out += std::string(payloadFieldName(f)) + ": ";
            out += hasText ? jsonString(text) : std::to_string(v.size()) + " bytes, md5 " + md5Text(v).str();
            out += "\n";
        }
    }
    if (json) out += "}}\n";
    // Written by length, so the report goes out whole whatever bytes it holds, and in one call.
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The first problem in this order gives the exit code: too large 4, damaged options 7, payload
    // 2 or 3, signature 6.
    if (tooLarge) return 4;
    // Must come before the verdict test: the verdict was set to damaged above, so that test would
    // return 3 for damaged options.
    if (optionsDamaged) return kOptionsDamaged;
    if (load.verdict != PayloadVerdict::sound) return verdictExitCode(load.verdict);
    // An installer without a signature ends with 0, as one with a matching signature does.
    return signatureState == "unreadable" || signatureState == "does not match" ? kSignatureMismatch : 0;
}

// The version and the commit: a bug report or a release log names exactly
// which tool made an installer.
int commandVersion() {
    std::printf("%s\n", versionLine().c_str());
    return 0;
}

int run(int argc, char** argv) {
    // Without a command the usage goes to stderr and the result is 1; asking for help prints the
    // same usage to stdout and gives 0.
    if (argc < 2) return fail(std::string("no command\n") + allUsage());
    std::string cmd = argv[1];
    if (cmd == "--version" || cmd == "-V" || cmd == "version") return commandVersion();
    // These three are answered before they start; payload, embed and inspect find --help
    // themselves through parseArgs.
    if ((cmd == "extract" || cmd == "init" || cmd == "unpack") && helpAsked(argc, argv)) return printUsageOf(cmd);
    if (cmd == "payload") return commandPayload(argc, argv);
    if (cmd == "embed") return commandEmbed(argc, argv);
    if (cmd == "inspect") return commandInspect(argc, argv);
    if (cmd == "extract") return commandExtract(argc, argv);
#ifdef ONESETUP_WITH_PACK
    // In a build without ONESETUP_WITH_PACK these names fall through to "unknown command".
    if (cmd == "pack") return tools::commandPack(argc, argv);
    if (cmd == "init") return tools::commandInit(argc, argv);
    if (cmd == "unpack") return tools::commandUnpack(argc, argv);
    if (cmd == "winget") return tools::commandWinget(argc, argv);
#endif
    if (cmd == "--help" || cmd == "-h" || cmd == "help") { std::fputs(allUsage().c_str(), stdout); return 0; }
    return fail("unknown command " + cmd + "\n" + allUsage());
}

} // namespace

#ifdef _WIN32
// Arguments come as UTF-16 and go on as UTF-8, so that Chinese paths and
// texts survive whatever the console's code page is.
int wmain(int argc, wchar_t** argv) {
    // The messages are the Linux tool's bytes: no CR put before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Owns the converted texts. The pointers below lead into these strings, so the vector must
    // stay unchanged until run() returns.
    std::vector<std::string> args = utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    // For an empty argument &a[0] is the address of the terminator, so it still reads as an empty
    // C string.
    for (std::string& a : args) pointers.push_back(&a[0]);
    // Ends the list with a null pointer, as argv ends in an ordinary main; argc does not count it.
    pointers.push_back(nullptr);
    return run(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
