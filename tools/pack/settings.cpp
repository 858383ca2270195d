#include "settings.h"

// Both macros must come before the toml++ header. Without exceptions toml::parse returns a result
// that holds either a table or an error, which is what readPackSettings tests.
#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "file_io.h"
#include "gbk.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

namespace onesetup::tools {

namespace fs = std::filesystem;

const char kExampleSettings[] = R"(# onesetup pack settings (UTF-8). Paths are relative to this file.
# Texts are stored as GBK: use characters that GBK can hold.
# As written, this packs the starter folder app/ beside it; put your
# application's files there, then uncomment what applies below.

# The software's name: the folder the application is installed in, and the
# name of its uninstall entry in the registry, if it has one.
name = "示例程序"

# The application: a folder, packed under one top-level folder named like
# the software ...
folder = "app"
# ... or a ready ZIP whose entries already lie under that folder:
# zip = "app.zip"

# icon = "app.ico"      # .ico file for the installer window (optional)
# cover = "cover.bmp"   # picture beside the pages, about 94 x 300 (optional)
# With [window] high_dpi, pictures for larger display scales may follow,
# their scale in the name; the window takes the nearest:
# cover = ["cover.bmp", "cover@1.5x.png", "cover@2x.png"]

# Stop these running programs before installing (image names, not paths).
# processes_to_end = ["hello.exe"]

# Opened in the browser when the installation fails.
# help_page = "https://example.com/help"

# Who may install: "highest" (the default: an administrator is asked once,
# a standard user installs as himself), "admin" (always asks for an
# administrator) or "user" (never asks).
# privileges = "highest"

# The stub: "x86" (the default) runs on 32- and 64-bit Windows and takes
# up to 1 GiB; "x64" runs on 64-bit Windows only and takes up to 2 GiB.
# arch = "x86"

# "best" makes a smaller installer with the same format, packing several
# times slower; the installer unpacks it as fast.
# compression = "normal"

# The application as one compressed stream instead of a file-by-file ZIP:
# often 40 % smaller, and it installs at least as fast, since one file's
# bytes help compress the next. Packing takes longer (zstd, 16 MiB window),
# and only a onesetup installer reads it (docs/settings.md).
# [archive]
# solid = true

[agreement]
title = "许可协议"
text = """
软件使用许可协议
……
"""
# text_file = "license.txt"   # instead of text (UTF-8, UTF-16 or GBK)

[install]
title = "安装示例程序"
text = "请选择安装位置，然后按“安 装”。"

# Sharp at every display scale: the window declares itself DPI-aware and
# scales its layout, font, icon and cover to the display (150 %, 200 %, ...).
# Without this line, Windows stretches the 96-DPI window, which blurs it.
[window]
high_dpi = true

# Started after a successful installation: a program below the application
# folder, with its arguments.
# [run]
# program = "hello.exe"
# arguments = "--first-run"

# The desktop shortcut; empty fields take defaults from the software name.
# [shortcut]
# target = "hello.exe"
# name = "示例程序"
# description = "启动示例程序"
# start_menu = true              # the same shortcut in the Start menu too
# start_menu_folder = "示例公司"  # ... in this folder below Programs

# Shown in Explorer's Properties of the installer; empty fields take the name.
# [version]
# product_name = "示例程序"
# product_version = "1.0.0"
# file_version = "1.0.0.0"
# company = "示例公司"
# description = "示例程序安装程序"
# copyright = "© 2025 示例公司"

# Lets administrators install without the window: setup.exe /S, with
# /D=folder, /LOG=file and /RUN, and an exit code for every outcome; with
# [uninstall] on too, uninstall.exe /S removes it the same way. Off, the
# installer takes no command line at all (docs/unattended.md).
# [unattended]
# allowed = true

# Registers the application in Settings > Apps (Apps & Features) and puts an
# uninstaller (uninstall.exe) into its folder; the texts are optional.
# With [unattended] on as well, `onesetup winget Setup.exe --id Publisher.App
# --url URL --license ... --short-description ... --out DIR` writes the
# manifests for the Windows Package Manager (docs/winget.md), and
# `onesetup winget Setup.exe --detection-script detect.ps1` the detection
# rule for Intune (docs/deployment.md).
# [uninstall]
# enabled = true
# display_name = "示例程序"        # the name in the list (default: name)
# publisher = "示例公司"
# display_version = "1.0.0"        # default: [version] product_version
# help_link = "https://example.com/support"
# confirm_text = "确定要卸载示例程序吗？"   # the uninstaller's one question
# done_text = "示例程序已卸载。"           # its message when all is removed

# Signs the installer after packing (osslsigncode); the password is read
# from the environment variable named here, never from this file.
# [sign]
# pkcs12 = "release.p12"
# password_env = "ONESETUP_SIGN_PASSWORD"
# timestamp = "http://timestamp.digicert.com"
)";

const char kStarterReadme[] = "Put the files of your application in this folder: everything in it is\r\n"
                              "installed below a folder named after the software.\r\n";

namespace {

// UTF-16 after its BOM; false for an odd length or an unpaired surrogate.
bool utf16ToUtf8(const std::string& s, bool bigEndian, std::string* out) {
    // An even length is what lets unit() read byte i + 1 without a check of its own.
    if (s.size() % 2) return false;
    auto unit = [&](std::size_t i) {
        const unsigned char a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        return static_cast<uint32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    for (std::size_t i = 0; i < s.size(); i += 2) {
        uint32_t u = unit(i);
        // A low surrogate is only valid straight after a high one, and that case consumes it
        // below, so meeting one here means it is unpaired.
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The second unit takes bytes i + 2 and i + 3; a high surrogate at the very end of the
            // text has none.
            if (i + 3 >= s.size()) return false;
            uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Each surrogate carries ten bits of the code point's offset from 0x10000. D83D DE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        // The result is appended, so the caller passes an empty string; after a false return it
        // holds what was decoded up to the bad unit.
        appendUtf8(*out, u);
    }
    return true;
}

class Reader {
public:
    Reader(const toml::table& t, fs::path base) : t_(t), base_(std::move(base)) {}
    std::vector<std::string> errors;

    // An absent key and an empty text both come back empty, so a caller that must tell them apart
    // has to ask the table itself, as readPackSettings does for privileges, compression and arch.
    std::string text(const char* key) {
        toml::node_view<const toml::node> n = t_.at_path(key);
        if (!n) return {};
        if (auto s = n.value<std::string>()) return *s;
        errors.push_back(std::string(key) + ": must be a text");
        return {};
    }

    std::string path(const char* key) {
        std::string p = text(key);
        // An empty value must stay empty: joined to the base it would become the settings folder
        // itself and look like a path that was given.
        if (p.empty()) return {};
        fs::path full = pathFromUtf8(p).is_absolute() ? pathFromUtf8(p) : base_ / pathFromUtf8(p);
        // Normalising works on the text alone and never touches the disk, so the file need not
        // exist yet. With the base /proj/cfg, "../app" becomes /proj/app.
        return utf8Path(full.lexically_normal());
    }

    // `key` inline, or the contents of `key_file`, whose path goes to `file`.
    std::string textOrFile(const std::string& key, std::string* file) {
        // Both keys are read before anything is decided, so `file` is set in every case and a
        // wrong type in either one is reported.
        std::string inline_ = text(key.c_str());
        *file = path((key + "_file").c_str());
        // The conflict is only recorded; the file is still read, so its own errors appear in the
        // same run.
        if (!inline_.empty() && !file->empty()) errors.push_back(key + ": give either the text or a file, not both");
        if (file->empty()) return inline_;
        const std::string fileKey = key + "_file: ";
        // Tested before reading, so that a folder gets a message that says what is wrong with it.
        if (fileFacts(*file).folder) { errors.push_back(fileKey + *file + " is a folder, not a text file"); return {}; }
        FileRead in = readWholeFile(*file);
        if (!in.error.empty()) { errors.push_back(fileKey + in.error); return {}; }
        DecodedText d = decodeTextFile(in.bytes.toString());
        if (!d.error.empty()) errors.push_back(fileKey + *file + ": " + d.error);
        return d.utf8;
    }

    // A whole number of at least 1; `fallback` when the key is absent.
    int64_t positiveNumber(const char* key, int64_t fallback) {
        toml::node_view<const toml::node> n = t_.at_path(key);
        if (!n) return fallback;
        // The type is tested first because value<int64_t>() also converts: 600.0 or true would
        // otherwise pass as a number.
        std::optional<int64_t> v = n.is_integer() ? n.value<int64_t>() : std::nullopt;
        if (!v || *v < 1) {
            errors.push_back(std::string(key) + ": must be a whole number of seconds, 1 or more");
            // The wording speaks of seconds, so a key that counts something else would need its
            // own message.
            return fallback;
        }
        return *v;
    }

    const fs::path& base() const { return base_; }

    // true or false; anything else is an error, never read as a yes.
    bool flag(const char* key) {
        toml::node_view<const toml::node> n = t_.at_path(key);
        if (!n) return false;
        // as_boolean() looks at the node's own type, whereas value<bool>() would convert an
        // integer such as 1.
        if (const toml::value<bool>* b = n.as_boolean()) return b->get();
        errors.push_back(std::string(key) + ": must be true or false");
        return false;
    }

    // A text, or a list of texts of which the first is the text.
    std::vector<std::string> textOrList(const char* key) {
        toml::node_view<const toml::node> n = t_.at_path(key);
        if (!n) return {};
        if (auto s = n.value<std::string>()) return {*s};
        // A wrong type is reported here and never reaches list(), whose message would leave out
        // that a single text is allowed too.
        if (!n.as_array()) { errors.push_back(std::string(key) + ": must be a text or a list of texts"); return {}; }
        if (n.as_array()->empty()) errors.push_back(std::string(key) + ": an empty list names no picture");
        return list(key);
    }

    // The same rule as path(), for a text that has already been read, such as one item of a list.
    // It looks up no key and so records no errors.
    std::string absolute(const std::string& p) const {
        if (p.empty()) return {};
        fs::path full = pathFromUtf8(p).is_absolute() ? pathFromUtf8(p) : base_ / pathFromUtf8(p);
        return utf8Path(full.lexically_normal());
    }

    // An item that is not a text is reported and left out, one message for each, so the result can
    // be shorter than the list in the file.
    std::vector<std::string> list(const char* key) {
        std::vector<std::string> out;
        toml::node_view<const toml::node> n = t_.at_path(key);
        if (!n) return out;
        const toml::array* a = n.as_array();
        if (!a) { errors.push_back(std::string(key) + ": must be a list of texts"); return out; }
        for (const toml::node& item : *a) {
            if (auto s = item.value<std::string>()) out.push_back(*s);
            else errors.push_back(std::string(key) + ": must be a list of texts");
        }
        return out;
    }

    void rejectUnknownKeys() {
        static const std::set<std::string> top = {"name", "folder", "zip", "icon", "cover", "processes_to_end",
                                                  "help_page", "agreement", "install", "run", "shortcut",
                                                  "privileges", "compression", "arch", "version", "sign", "window",
                                                  "unattended", "uninstall", "archive"};
        static const std::set<std::string> texts = {"title", "text", "text_file"};
        static const std::set<std::string> run = {"program", "arguments"};
        static const std::set<std::string> shortcut = {"target", "name", "description", "start_menu",
                                                       "start_menu_folder"};
        static const std::set<std::string> version = {"product_name", "product_version", "file_version",
                                                      "company", "description", "copyright"};
        static const std::set<std::string> sign = {"pkcs12", "certificate", "key", "command",
                                                   "password_env", "timestamp", "ca_file", "timeout"};
        static const std::set<std::string> window = {"high_dpi"};
        static const std::set<std::string> unattended = {"allowed"};
        static const std::set<std::string> archive = {"solid"};
        static const std::set<std::string> uninstall = {"enabled", "display_name", "publisher", "display_version",
                                                        "help_link", "confirm_text", "done_text"};
        for (const auto& [k, v] : t_) {
            std::string key(k.str());
            if (!top.count(key)) { errors.push_back(key + ": unknown setting"); continue; }
            const std::set<std::string>* allowed = key == "agreement" || key == "install" ? &texts
                                                   : key == "run"                          ? &run
                                                   : key == "shortcut"                     ? &shortcut
                                                   : key == "version"                      ? &version
                                                   : key == "sign"                         ? &sign
                                                   : key == "window"                       ? &window
                                                   : key == "unattended"                   ? &unattended
                                                   : key == "uninstall"                    ? &uninstall
                                                   : key == "archive"                      ? &archive
                                                                                           : nullptr;
            if (!allowed) continue;
            const toml::table* sub = v.as_table();
            if (!sub) { errors.push_back(key + ": must be a table ([" + key + "])"); continue; }
            for (const auto& [sk, sv] : *sub)
                if (!allowed->count(std::string(sk.str())))
                    errors.push_back(key + "." + std::string(sk.str()) + ": unknown setting");
        }
    }

private:
    // A reference, not a copy: the parse result that owns the table must outlive the Reader.
    const toml::table& t_;
    fs::path base_;
};

// Empty fields are left empty here. versionStringsFor fills in the product name, the description
// and a missing version, while prepareStub checks the characters and the version numbers.
void readVersionSettings(Reader& in, VersionSettings& v) {
    v.productName = in.text("version.product_name");
    v.productVersion = in.text("version.product_version");
    v.fileVersion = in.text("version.file_version");
    v.company = in.text("version.company");
    v.description = in.text("version.description");
    v.copyright = in.text("version.copyright");
}

void readSignSettings(Reader& in, bool present, SignSettings& sign) {
    // There is no key to switch signing on: the [sign] table being there does it, even when it is
    // empty.
    sign.enabled = present;
    sign.pkcs12 = in.path("sign.pkcs12");
    sign.certificate = in.path("sign.certificate");
    sign.key = in.path("sign.key");
    // Taken as written, because the items are arguments with placeholders, not paths.
    // signInstaller fills in {file}, {timestamp} and {password} and resolves a relative program
    // path against sign.folder.
    sign.command = in.list("sign.command");
    // This is the variable's name; its value is fetched from the environment only when signing is
    // checked and run.
    sign.passwordEnv = in.text("sign.password_env");
    sign.timestamp = in.text("sign.timestamp");
    sign.caFile = in.path("sign.ca_file");
    // Ten minutes: a timestamp server that answers at all does so in seconds.
    sign.timeoutSeconds = in.positiveNumber("sign.timeout", 600);
    // The signing program runs in this folder, so relative paths among its arguments mean the same
    // as elsewhere in the settings.
    sign.folder = utf8Path(in.base().lexically_normal());
}

// "cover@2x.png" is made for 200 %, "cover@1.5x.png" for 150 %: a number
// of at most two decimals before "x", at the end of the name before its
// extension. 0 when the name gives no scale.
int scaleInName(const std::string& path) {
    std::string stem = utf8Path(pathFromUtf8(path).stem());
    const std::size_t at = stem.rfind('@');
    if (at == std::string::npos || stem.size() < at + 3 || (stem.back() != 'x' && stem.back() != 'X')) return 0;
    const std::string number = stem.substr(at + 1, stem.size() - at - 2);
    // `decimals` is -1 until the dot is seen and then counts the digits after it. A second dot
    // therefore falls through to the digit test and fails.
    int whole = 0, fraction = 0, decimals = -1;
    for (char c : number) {
        if (c == '.' && decimals < 0) { decimals = 0; continue; }
        // Stopping once `whole` has passed 100 keeps it at 1009 or less, so a long row of digits
        // cannot overflow; readCovers refuses such large scales by its range.
        if (!std::isdigit(static_cast<unsigned char>(c)) || decimals >= 2 || whole > 100) return 0;
        if (decimals < 0) whole = whole * 10 + (c - '0');
        else { fraction = fraction * 10 + (c - '0'); ++decimals; }
    }
    // Refuses ".5" and "2.", which lack digits on one side of the dot.
    if (number.empty() || number.front() == '.' || decimals == 0) return 0;
    // Brings the fraction to hundredths: "1.5" has fraction 5, which becomes 50, for 150 in all.
    // "1.05" has two decimals and stays 5, for 105.
    if (decimals == 1) fraction *= 10;
    return whole * 100 + fraction;
}

// The pictures after the first: each names its scale, above 100 % and at
// most 400 %, no two the same.
void readCovers(Reader& in, PackSettings& s) {
    std::vector<std::string> covers = in.textOrList("cover");
    if (covers.empty()) return;
    // The first picture is the base one and needs no scale in its name; scaleInName is not asked
    // about it.
    s.cover = in.absolute(covers.front());
    std::set<int> seen;
    for (std::size_t i = 1; i < covers.size(); ++i) {
        const int scale = scaleInName(covers[i]);
        if (scale <= 100 || scale > 400)
            in.errors.push_back("cover: " + covers[i] + ": a picture after the first names its scale, above 1 and "
                                "at most 4, like cover@2x.png or cover@1.5x.png");
        else if (!seen.insert(scale).second)
            in.errors.push_back("cover: " + covers[i] + ": a second picture for the same scale");
        else
            s.options.extraCovers.push_back({in.absolute(covers[i]), scale});
    }
}

// Checks only how the settings fit together. Whether the files exist and the password variable is
// set is left to checkSigningInputs.
void checkSignSettings(const SignSettings& sign, std::vector<std::string>& errors) {
    if (!sign.enabled) return;
    // Each bracket counts as 0 or 1. Certificate and key count as one way even when only one is
    // given, so a lone certificate gets just the message that the two go together. An empty [sign]
    // table gives 0 and is refused.
    const int ways = !sign.pkcs12.empty() + (!sign.certificate.empty() || !sign.key.empty()) + !sign.command.empty();
    if (ways != 1) errors.push_back("sign: give one of pkcs12, certificate with key, or command");
    if (sign.certificate.empty() != sign.key.empty()) errors.push_back("sign: certificate and key go together");
    if (!sign.command.empty()) {
        bool hasFile = false;
        // The placeholder may sit inside a longer argument. It is required because signInstaller
        // has the command sign a copy under another name, which the command learns only from
        // {file}.
        for (const std::string& a : sign.command) hasFile = hasFile || a.find("{file}") != std::string::npos;
        if (!hasFile) errors.push_back("sign.command: must name the file to sign as {file}");
        bool hasPassword = false;
        for (const std::string& a : sign.command) hasPassword = hasPassword || a.find("{password}") != std::string::npos;
        // Without a variable signInstaller would put an empty text in place of {password}. The
        // reverse, a variable that the command does not mention, is accepted.
        if (hasPassword && sign.passwordEnv.empty())
            errors.push_back("sign.command: uses {password}, but no sign.password_env names the variable that holds it");
    }
    std::string lower = sign.timestamp;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!sign.timestamp.empty() && lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
        errors.push_back("sign.timestamp: " + sign.timestamp + " is not an http:// or https:// address");
}

} // namespace

// The order of the tests matters. A BOM settles the encoding outright; without one UTF-8 is tried
// before GBK, because the bytes of UTF-8 Chinese text can often be read as GBK pairs too and would
// come out as wrong characters.
DecodedText decodeTextFile(const std::string& bytes) {
    DecodedText d;
    // compare() stops at the end of the text, so a file shorter than the BOM simply does not
    // match.
    auto startsWith = [&](const char* bom) { return bytes.compare(0, std::strlen(bom), bom) == 0; };
    if (startsWith("\xEF\xBB\xBF")) {
        d.utf8 = bytes.substr(3);
        if (!isUtf8(d.utf8)) d.error = "starts like UTF-8 (with a BOM) but is not UTF-8";
    } else if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF")) {
        // FE FF marks big-endian and FF FE little-endian. The two BOM bytes are cut off first, so
        // they do not end up in the text as a character.
        if (!utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE', &d.utf8))
            d.error = "starts like UTF-16 (with a BOM) but is not UTF-16";
    } else if (isUtf8(bytes)) {
        d.utf8 = bytes;
    } else if (!gbkToUtf8(bytes, &d.utf8)) {
        // Drops whatever the failed conversion may have left, so the error comes with an empty
        // text.
        d.utf8.clear();
        d.error = "is neither UTF-8, UTF-16 with a BOM, nor GBK; save it as UTF-8";
    }
    return d;
}

SettingsRead readPackSettings(const std::string& path) {
    SettingsRead r;
    // Read through the tools' own file access, which takes UTF-8 paths on
    // every system.
    FileRead file = readWholeFile(path);
    if (!file.error.empty()) {
        r.errors.push_back(file.error);
        return r;
    }
    const std::string source = file.bytes.toString();
    toml::parse_result parsed = toml::parse(source, path);
    if (!parsed) {
        const toml::parse_error& e = parsed.error();
        std::ostringstream m;
        m << path << ":" << e.source().begin.line << ":" << e.source().begin.column << ": " << e.description();
        r.errors.push_back(m.str());
        return r;
    }
    Reader in(parsed.table(), fs::absolute(pathFromUtf8(path)).parent_path());
    in.rejectUnknownKeys();
    PackSettings& s = r.settings;
    s.settingsFile = utf8Path(fs::absolute(pathFromUtf8(path)).lexically_normal());
    s.name = in.text("name");
    s.folder = in.path("folder");
    s.zip = in.path("zip");
    s.icon = in.path("icon");
    readCovers(in, s);
    s.options.highDpi = in.flag("window.high_dpi");
    s.options.solidArchive = in.flag("archive.solid");
    s.processesToEnd = in.list("processes_to_end");
    s.helpPage = in.text("help_page");
    s.agreementTitle = in.text("agreement.title");
    s.agreementText = in.textOrFile("agreement.text", &s.agreementTextFile);
    s.installTitle = in.text("install.title");
    s.installText = in.textOrFile("install.text", &s.installTextFile);
    s.runProgram = in.text("run.program");
    s.runArguments = in.text("run.arguments");
    s.shortcutTarget = in.text("shortcut.target");
    s.shortcutName = in.text("shortcut.name");
    s.shortcutDescription = in.text("shortcut.description");
    s.options.startMenu = in.flag("shortcut.start_menu");
    s.options.startMenuFolder = in.text("shortcut.start_menu_folder");
    s.options.uninstall = in.flag("uninstall.enabled");
    s.options.uninstallDisplayName = in.text("uninstall.display_name");
    s.options.uninstallPublisher = in.text("uninstall.publisher");
    s.options.uninstallDisplayVersion = in.text("uninstall.display_version");
    s.options.uninstallHelpLink = in.text("uninstall.help_link");
    s.options.uninstallConfirmText = in.text("uninstall.confirm_text");
    s.options.uninstallDoneText = in.text("uninstall.done_text");
    if (parsed.table().contains("privileges")) s.privileges = in.text("privileges");
    if (parsed.table().contains("compression")) s.compression = in.text("compression");
    if (parsed.table().contains("arch")) s.arch = in.text("arch");
    readVersionSettings(in, s.version);
    readSignSettings(in, parsed.table().contains("sign"), s.sign);
    s.options.unattendedAllowed = in.flag("unattended.allowed");
    r.errors.insert(r.errors.end(), in.errors.begin(), in.errors.end());
    if (s.name.empty()) r.errors.push_back("name: the software name is required");
    if (s.folder.empty() == s.zip.empty()) r.errors.push_back("folder / zip: give exactly one of them");
    if (!s.runArguments.empty() && s.runProgram.empty()) r.errors.push_back("run.arguments: needs run.program");
    if (s.privileges != "highest" && s.privileges != "admin" && s.privileges != "user")
        r.errors.push_back("privileges: must be \"highest\", \"admin\" or \"user\"");
    if (s.compression != "normal" && s.compression != "best")
        r.errors.push_back("compression: must be \"normal\" or \"best\"");
    if (parsed.table().contains("arch") && s.arch != "x86" && s.arch != "x64")
        r.errors.push_back("arch: must be \"x86\" or \"x64\"");
    checkSignSettings(s.sign, r.errors);
    return r;
}

} // namespace onesetup::tools
