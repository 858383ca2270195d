#include "pack_steps.h"

#include "app_tree.h"
#include "image_checks.h"
#include "ready_zip.h"
#include "release_steps.h"
#include "version_resource.h"
#include "worker_threads.h"

#include "file_io.h"
#include "gbk.h"
#include "version.h"

#include "base/bytes.h"
#include "archive/installable_name.h"
#include "install/install_record.h"
#include "payload/installer_options.h"
#include "payload/pe_section.h"
#include "payload/tag_scan.h"
#include "platform/web_address.h"
#include "ui/window_layout.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace onesetup::tools {

namespace {

// Line breaks become CR LF: the installer shows texts as they are stored.
std::string withCrLf(const std::string& s) {
    // A lone CR, a lone LF and a CR LF pair each give one CR LF. The LF of a pair is skipped, so
    // text that already has Windows line ends comes out unchanged instead of with doubled breaks.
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

// The key is the setting's name as the user wrote it and opens each message. A text that cannot be
// converted comes back empty, which lets later checks skip what is already reported. A NUL is
// reported too, but that text is still returned, so callers must go by the problems and not by the
// result.
Text gbkText(const char* key, const std::string& utf8, Problems& m) {
    std::string gbk;
    if (!utf8ToGbk(withCrLf(utf8), &gbk)) {
        m.error(std::string(key) + ": the character " + firstNonGbkCharacter(utf8) + " cannot be written in GBK");
        return {};
    }
    if (gbk.find('\0') != std::string::npos) m.error(std::string(key) + ": a text cannot hold NUL characters");
    return Text(gbk);
}

std::string backslashes(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// The names are later joined with commas into one value, so a comma inside a name would split it
// into two programs. The empty case has to stay first, because front() and back() may not be
// called on an empty string. The colon test also catches a drive letter without a backslash.
void checkProcesses(const PackSettings& s, Problems& m) {
    for (const std::string& p : s.processesToEnd) {
        if (p.empty()) m.error("processes_to_end: an empty name");
        else if (p.find_first_of("\\/:") != std::string::npos)
            m.error("processes_to_end: " + p + " is a path; give the program's file name (hello.exe)");
        else if (p.find(',') != std::string::npos) m.error("processes_to_end: " + p + " holds a comma; list each name on its own");
        else if (p.front() == ' ' || p.back() == ' ') m.error("processes_to_end: \"" + p + "\" has blanks around it, which would be kept");
    }
}

// The installer opens the help page only by the rule in platform/web_address.h;
// an address it would never open is refused here, saying why.
void checkHelpPage(const std::string& address, Problems& m) {
    // No help page is a valid choice and passes without a message.
    if (address.empty() || isOpenableWebAddress(Text(address))) return;
    // An address that starts well and still fails the rule is put down to a control character; the
    // rest of the function deals with the wrong or missing scheme.
    if (hasOpenableScheme(Text(address))) {
        m.error("help_page: holds a control character (a line break or a tab); the installer never opens such an "
                "address");
        return;
    }
    // Builds the list from the installer's own table, so the message follows when a scheme is
    // added: two read as "a or b", three as "a, b or c".
    std::string schemes;
    for (std::size_t i = 0; i < std::size(kOpenableSchemes); ++i)
        schemes += std::string(i == 0 ? "" : i + 1 == std::size(kOpenableSchemes) ? " or " : ", ") + kOpenableSchemes[i];
    // The suggestion is made only for an address without any colon, so one with a port number does
    // not get it.
    const bool noScheme = address.find(':') == std::string::npos;
    m.error("help_page: " + address + " is not an " + schemes + " address, the only kinds the installer opens" +
            (noScheme ? " (did you mean https://" + address + "?)" : ""));
}

// An empty path means the setting was not given and yields empty bytes without a problem. A file
// that cannot be mapped is reported here under its key, so callers need not report it again.
ByteString readImage(const char* key, const std::string& path, Problems& m) {
    if (path.empty()) return {};
    FileRead r = mapFile(path);
    if (!r.error.empty()) m.error(std::string(key) + ": " + r.error);
    return r.bytes;
}

// Windows finds files without regard to ASCII case.
bool archiveHolds(const ZipLayout& layout, const std::string& gbkPath) {
    // Both sides go through comparableName, and folders are passed over: a folder with the
    // program's name does not count as the program.
    std::string want = comparableName(gbkPath);
    for (const ZipLayoutEntry& e : layout.entries)
        if (!e.isDirectory() && comparableName(e.name) == want) return true;
    return false;
}

// Names the last entry whose local header starts at or before the offset, which counts on the
// layout listing entries in the order of their offsets. With headers at 0, 100 and 300, offset 150
// gives the second entry. The question mark stays when the layout is empty, as it is when the
// archive was not checked.
std::string entryAt(const ZipLayout& layout, int64_t offset) {
    std::string name = "?";
    for (const ZipLayoutEntry& e : layout.entries)
        if (e.localHeaderOffset <= offset) name = e.name;
    return shownName(name);
}

// Climbs from the file's parent towards the root and asks at each step whether that is the folder.
// The comparison is made on disk, so another spelling or a symbolic link to the folder still
// matches. A root is its own parent, and without the break the loop would never end there.
bool liesIn(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::path p = file.parent_path(); !p.empty(); p = p.parent_path()) {
        if (std::filesystem::equivalent(p, folder, ec)) return true;
        if (p == p.parent_path()) break;
    }
    return false;
}

// The software name becomes the top-level folder: it must be one part that
// Windows can hold, and neither the chosen folder itself nor its parent.
void checkSoftwareName(const std::string& utf8, const std::string& gbk, Problems& m) {
    // Searched in UTF-8 and not in GBK, where the second byte of a character can have the same
    // value as a backslash or a bar.
    if (utf8.find_first_of("\\/:*?\"<>|") != std::string::npos) {
        m.error("name: " + utf8 + " holds a character that Windows does not allow in a folder name");
        return;
    }
    if (utf8 == "." || utf8 == "..") {
        m.error("name: may not be \"" + utf8 + "\"; it names the install folder's own place, not a folder in it");
        return;
    }
    // Empty when no name was given or when gbkText has already reported it; the name rule would
    // add nothing to either.
    if (gbk.empty()) return;
    NameVerdict v = checkInstallableName(Text(gbk));
    if (!v.ok()) m.error("name: \"" + utf8 + "\" " + describeNameProblem(v.problem));
}

// A program whose path holds a blank is quoted, or the installer would try
// the words before the blank as a program of their own first.
std::string commandFor(const std::string& program, const std::string& arguments) {
    // The program "My App\run.exe" with the arguments "/s" becomes "My App\run.exe" in quotes,
    // then a blank and /s. The path starts with the software name, so a blank in that name is
    // enough to need the quotes. The arguments are passed on as written. Searching GBK bytes is
    // sound here, since no second byte is as low as a blank or a tab.
    std::string command = program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"";
    return arguments.empty() ? command : command + " " + arguments;
}

// The stub's link time, replaced by SOURCE_DATE_EPOCH when that is set, so a
// rebuild carries the same stamp; embedding recomputes the checksum after.
ByteString stampedStub(const ByteString& stub) {
    const int64_t epoch = sourceDateEpoch();
    // A negative epoch means none is set. The 4-byte offset of the PE header sits at 0x3C, so a
    // stub under 0x40 bytes has no room for it.
    if (epoch < 0 || stub.size() < 0x40) return stub;
    const uint32_t peHeader = readLe32(stub.data() + 0x3C);
    // The stamp fills bytes 8 to 11 of the PE header, so 12 bytes must follow its start.
    // Subtracting from the size, which is at least 0x40 here, cannot wrap, whereas adding 12 to a
    // huge offset could.
    if (peHeader > static_cast<uint32_t>(stub.size()) - 12) return stub;
    // The stamp goes into a copy, so the caller's stub bytes stay as they were.
    std::string copy = stub.toString();
    writeLe32(reinterpret_cast<unsigned char*>(&copy[peHeader + 8]), static_cast<uint32_t>(epoch));
    return ByteString::adopt(std::move(copy));
}

} // namespace

void Problems::add(const Problems& more) {
    errors.insert(errors.end(), more.errors.begin(), more.errors.end());
    warnings.insert(warnings.end(), more.warnings.begin(), more.warnings.end());
}

// Converts every text even after one has failed, so that a single run names all of them. The
// result is only fit for use when its problems hold no errors.
SettledTexts settleTexts(const PackSettings& s) {
    SettledTexts t;
    Problems& m = t.problems;
    InstallerConfig& values = t.values;
    values.softwareName = gbkText("name", s.name, m);
    values.agreementTitle = gbkText("agreement.title", s.agreementTitle, m);
    values.agreementText = gbkText("agreement.text", s.agreementText, m);
    values.installTitle = gbkText("install.title", s.installTitle, m);
    values.installText = gbkText("install.text", s.installText, m);
    values.errorHelpPage = gbkText("help_page", s.helpPage, m);
    std::string processes;
    for (const std::string& p : s.processesToEnd) processes += (processes.empty() ? "" : ",") + p;
    values.processesToEnd = gbkText("processes_to_end", processes, m);
    checkSoftwareName(s.name, values.softwareName.str(), m);
    // A bar would shift the fields of the joined shortcut value below. It is looked for before
    // conversion, because in GBK the second byte of a character can equal the bar's.
    const std::pair<const char*, const std::string*> shortcutFields[] = {
        {"shortcut.target", &s.shortcutTarget}, {"shortcut.name", &s.shortcutName},
        {"shortcut.description", &s.shortcutDescription}};
    for (const auto& [key, field] : shortcutFields)
        if (field->find('|') != std::string::npos)
            m.error(std::string(key) + ": \"" + *field + "\" holds a |, which separates the shortcut's fields");
    checkProcesses(s, m);
    checkHelpPage(s.helpPage, m);

    // The program and the shortcut's target lie in the top-level folder,
    // which the installer names after the software.
    const std::string gbkName = values.softwareName.str();
    // For the name Hello and the program bin/hello.exe, the path is Hello\bin\hello.exe. It is
    // kept bare in t.program for the search in the archive, while runAfterInstall gets the quoted
    // form with its arguments.
    if (!s.runProgram.empty()) {
        t.program = gbkName + "\\" + gbkText("run.program", backslashes(s.runProgram), m).str();
        Text argsText = gbkText("run.arguments", s.runArguments, m);
        values.runAfterInstall = Text(commandFor(t.program, argsText.str()));
    }
    if (!s.shortcutTarget.empty())
        t.shortcutTarget = gbkName + "\\" + gbkText("shortcut.target", backslashes(s.shortcutTarget), m).str();
    // Any one of the three settings makes a shortcut value. Empty parts keep their bars, so the
    // order target, name, description always holds: a shortcut without a description ends in a
    // bar.
    if (!s.shortcutTarget.empty() || !s.shortcutName.empty() || !s.shortcutDescription.empty()) {
        const std::string name = gbkText("shortcut.name", s.shortcutName, m).str();
        const std::string description = gbkText("shortcut.description", s.shortcutDescription, m).str();
        values.desktopShortcut = Text(t.shortcutTarget + "|" + name + "|" + description);
    }
    return t;
}

// The bytes are handed back even when a check fails; it is the error that keeps them from being
// shipped. A cover larger than the panel is only a warning, and its size is compared only when the
// check found no error.
CheckedPictures checkPictures(const PackSettings& s) {
    CheckedPictures p;
    Problems& m = p.problems;
    p.icon = readImage("icon", s.icon, m);
    p.cover = readImage("cover", s.cover, m);
    if (!p.icon.empty()) {
        ImageCheck c = checkIcon(p.icon);
        if (!c.error.empty()) m.error("icon: " + s.icon + ": " + c.error);
    }
    if (!p.cover.empty()) {
        ImageCheck c = checkCover(p.cover);
        if (!c.error.empty()) m.error("cover: " + s.cover + ": " + c.error);
        else if (c.width > kCoverPanelWidth || c.height > kCoverPanelHeight)
            m.warn("cover: " + std::to_string(c.width) + "x" + std::to_string(c.height) + " is larger than the " +
                   std::to_string(kCoverPanelWidth) + "x" + std::to_string(kCoverPanelHeight) +
                   " panel; the rest is cut off");
    }
    return p;
}

BuiltArchive buildArchive(const PackSettings& s, const std::vector<std::string>& leaveOut,
                          const std::function<void(const ArchiveProgress&)>& onProgress) {
    BuiltArchive b;
    if (!s.folder.empty()) {
        ArchiveBuildOptions a;
        a.folder = s.folder;
        a.topFolder = s.name;
        a.leaveOut = leaveOut;
        // libdeflate's strongest level: several times the time of the
        // default for a few per cent less, with the same deflate format.
        a.level = s.compression == "best" ? 12 : 6;
        // The solid stream compresses the archive as a whole: its entries
        // are stored.
        if (s.options.solidArchive) {
            a.level = 0;
            a.groupByKind = true;
        }
        a.onProgress = onProgress;
        ArchiveBuildResult built = buildAppArchive(a);
        for (const std::string& w : built.warnings) b.problems.warn("folder: " + w);
        for (const std::string& r : built.refused) b.problems.error(r);
        if (!built.error.empty()) b.problems.error(built.error);
        b.archive = built.archive;
        return b;
    }
    FileRead zip = mapFile(s.zip);
    if (!zip.error.empty()) { b.problems.error("zip: " + zip.error); return b; }
    ReadyZip mended = mendReadyZip(zip.bytes, s.name);
    for (const std::string& e : mended.errors) b.problems.error(e);
    for (const std::string& n : mended.notes) b.problems.warn(n);
    // Checked as it is, an archive left half mended would only add lines
    // about names still in UTF-8, shown garbled.
    if (mended.errors.empty()) b.archive = mended.archive;
    return b;
}

// Runs before anything is written, since a mistaken -o would otherwise replace one of the user's
// own files. Inputs that were not set are skipped.
Problems checkOutputIsNoInput(const PackSettings& s, const std::string& output, const std::string& stub) {
    Problems m;
    namespace fs = std::filesystem;
    const fs::path out = fs::absolute(pathFromUtf8(output)).lexically_normal();
    const std::pair<const char*, const std::string*> inputs[] = {
        {"the settings file", &s.settingsFile}, {"agreement.text_file", &s.agreementTextFile},
        {"install.text_file", &s.installTextFile}, {"icon", &s.icon}, {"cover", &s.cover}, {"zip", &s.zip},
        {"sign.pkcs12", &s.sign.pkcs12}, {"sign.certificate", &s.sign.certificate}, {"sign.key", &s.sign.key},
        {"sign.ca_file", &s.sign.caFile}, {"the stub", &stub}};
    for (const auto& [what, path] : inputs) {
        if (path->empty()) continue;
        const fs::path in = pathFromUtf8(*path);
        std::error_code ec;
        // Two tests, because each misses something. The comparison on disk sees through links but
        // needs existing files; the one by normalised absolute path also works when nothing is
        // there yet, and treats a/../b and b as the same.
        const bool same = fs::equivalent(out, in, ec) || fs::absolute(in).lexically_normal() == out;
        if (same) m.error("-o: " + output + " is " + what + "; writing the installer there would destroy it");
    }
    for (const ScaledCoverFile& f : s.options.extraCovers) {
        std::error_code ec;
        if (fs::equivalent(out, pathFromUtf8(f.path), ec) || fs::absolute(pathFromUtf8(f.path)).lexically_normal() == out)
            m.error("-o: " + output + " is cover " + f.path + "; writing the installer there would destroy it");
    }
    // Replacing an installer from an earlier run inside the folder is allowed, and it is known by
    // its payload section. An output that does not exist yet passes too. The file is mapped only
    // after the cheaper tests have all held.
    if (!s.folder.empty() && fileFacts(output).regular && liesIn(out, pathFromUtf8(s.folder)) &&
        !inspectPeFile(mapFile(output).bytes).hasPayloadSection)
        m.error("-o: " + output + " is a file of the application folder, not an earlier installer; writing the "
                "installer there would destroy it");
    return m;
}

Problems checkStubArch(const ByteString& stub, const std::string& stubPath, const std::string& arch) {
    Problems m;
    // A stub that cannot be inspected gives no problem here; pack reports that case itself.
    const PeFileInfo info = inspectPeFile(stub);
    if (info.error.empty() && peArchName(info.arch) != arch)
        m.error("arch: " + stubPath + " is an " + peArchName(info.arch) + " stub, not an " + arch + " one");
    return m;
}

CheckedArchive checkArchive(const ByteString& archive, const PackSettings& s, const SettledTexts& texts) {
    CheckedArchive c;
    // The layout is kept in the result, because pack later uses it to name entries and to count
    // them.
    c.layout = readZipLayout(archive);
    for (const ArchiveProblem& p : checkArchiveForInstaller(archive, c.layout, texts.values.softwareName.str()))
        p.fatal ? c.problems.error(p.message) : c.problems.warn(p.message);
    // Looks up the bare path in texts.program, as the command in runAfterInstall may carry quotes
    // and arguments. The message shows the setting as the user wrote it.
    if (!s.runProgram.empty() && !archiveHolds(c.layout, texts.program))
        c.problems.error("run.program: " + s.runProgram + " is not in the application");
    if (!s.shortcutTarget.empty() && !archiveHolds(c.layout, texts.shortcutTarget))
        c.problems.error("shortcut.target: " + s.shortcutTarget + " is not in the application");
    // The installer writes these two into the application folder itself.
    if (s.options.uninstall)
        for (const char* own : {kUninstallerFileName, kInstallRecordFileName})
            if (archiveHolds(c.layout, texts.values.softwareName.str() + "\\" + own))
                c.problems.error(std::string("uninstall.enabled: the application holds ") + own +
                                 ", which the installer writes itself; rename or leave out the application's own");
    return c;
}

// The payload is its values between fixed tags, so a value that holds the bytes of a tag could be
// mistaken for a boundary. Only the first match in each field is reported. The cast relies on the
// fields being numbered from 0 without gaps.
Problems checkValuesHoldNoTag(const InstallerConfig& values, const ZipLayout& layout) {
    Problems m;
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
    return m;
}

namespace {

// The words are fixed here while the byte count comes from maxPayloadFor, so a change of the
// limits has to touch both.
std::string limitText(PeArch arch) {
    const int64_t limit = maxPayloadFor(arch);
    return std::string(arch == PeArch::x64 ? "2 GiB - 1 MiB" : "1 GiB") + " (" + std::to_string(limit) + " bytes)";
}

// The covers for other display scales, checked with the installer's
// decoders like the first. Only a high-DPI window ever shows them.
std::vector<ScaledCover> checkExtraCovers(const PackSettings& s, Problems& m) {
    std::vector<ScaledCover> covers;
    const std::vector<ScaledCoverFile>& files = s.options.extraCovers;
    if (files.empty()) return covers;
    // Without high_dpi the files are not even read, so a bad picture among them goes unmentioned.
    if (!s.options.highDpi) {
        m.warn("cover: the pictures after the first are shown only with [window] high_dpi = true; left out");
        return covers;
    }
    for (const ScaledCoverFile& f : files) {
        ByteString picture = readImage("cover", f.path, m);
        // A file that could not be read has its error from readImage already.
        if (picture.empty()) continue;
        ImageCheck c = checkCover(picture);
        if (!c.error.empty()) { m.error("cover: " + f.path + ": " + c.error); continue; }
        // Multiplied before it is divided, to keep the fraction: with a base of 96, 150 per cent
        // gives 14400 / 100 = 144, while 150 / 100 alone would be cut to 1.
        const int panelWidth = scaledForDpi(kCoverPanelWidth, kBaseDpi * f.scalePercent / 100);
        const int panelHeight = scaledForDpi(kCoverPanelHeight, kBaseDpi * f.scalePercent / 100);
        if (c.width > panelWidth || c.height > panelHeight)
            m.warn("cover: " + f.path + ": " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                   " is larger than the panel at that scale, " + std::to_string(panelWidth) + "x" +
                   std::to_string(panelHeight) + "; the rest is cut off");
        covers.push_back({f.scalePercent, picture});
    }
    return covers;
}

// The installer makes the folder below Programs only when the name rule of
// the application's own files lets it through, so pack refuses the rest.
void checkStartMenuFolder(const OptionSettings& o, const Text& gbk, Problems& m) {
    const char* key = "shortcut.start_menu_folder";
    if (o.startMenuFolder.empty()) return;
    // The name is still checked after this error, so both mistakes are named in one run.
    if (!o.startMenu) m.error(std::string(key) + ": needs shortcut.start_menu = true");
    if (gbk.empty()) return;
    NameVerdict v = checkInstallableName(gbk);
    if (!v.ok()) m.error(std::string(key) + ": \"" + o.startMenuFolder + "\" " + describeNameProblem(v.problem));
}

// The entry's texts and the uninstaller's belong to an uninstaller.
void checkUninstallTexts(const OptionSettings& o, Problems& m) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"uninstall.display_name", &o.uninstallDisplayName}, {"uninstall.publisher", &o.uninstallPublisher},
        {"uninstall.display_version", &o.uninstallDisplayVersion}, {"uninstall.help_link", &o.uninstallHelpLink},
        {"uninstall.confirm_text", &o.uninstallConfirmText}, {"uninstall.done_text", &o.uninstallDoneText}};
    for (const auto& [key, value] : texts)
        if (!value->empty() && !o.uninstall) m.error(std::string(key) + ": needs uninstall.enabled = true");
    // Searching backwards from position 0 tests for a prefix. It minds case, so a scheme in
    // capitals is refused. The link is checked whether or not the uninstaller is enabled.
    const std::string& link = o.uninstallHelpLink;
    if (!link.empty() && link.rfind("http://", 0) != 0 && link.rfind("https://", 0) != 0)
        m.error("uninstall.help_link: " + link + " is not an http:// or https:// address");
}

} // namespace

// Empty when the payload fits, and a payload of exactly the limit does. For an x86 stub, 1.5 GiB
// is too much but gets the hint to use x64; 3 GiB is past both, and the message says that no stub
// will do.
std::string payloadLimitProblem(int64_t payloadSize, PeArch arch) {
    if (payloadSize <= maxPayloadFor(arch)) return {};
    std::string m = "the payload is " + std::to_string(payloadSize) + " bytes, past the " + peArchName(arch) +
                    " stub's limit of " + limitText(arch);
    if (arch != PeArch::x64 && payloadSize <= maxPayloadFor(PeArch::x64))
        return m + "; --arch x64 takes up to " + limitText(PeArch::x64) + " (its installer runs on 64-bit Windows only)";
    return m + (arch == PeArch::x64 ? "" : ", and past the " + limitText(PeArch::x64) + " of --arch x64 too") +
           "; no stub takes more: leave files out of the application folder";
}

int64_t payloadSizeOf(const InstallerConfig& values) {
    // The payload is its values between fixed tags: its size is that of the
    // payload without the archive, plus the archive's.
    InstallerConfig withoutArchive = values;
    // Writing the payload with an empty archive measures all the rest without building a second
    // copy of the largest part.
    withoutArchive.archive = ByteString();
    return writePayload(withoutArchive).size() + values.archive.size();
}

Problems checkPayloadFits(const InstallerConfig& values, PeArch arch) {
    Problems m;
    const std::string problem = payloadLimitProblem(payloadSizeOf(values), arch);
    if (!problem.empty()) m.error(problem);
    return m;
}

SettledOptions settleOptions(const PackSettings& s) {
    SettledOptions r;
    const OptionSettings& o = s.options;
    InstallerOptions options;
    options.startMenu = o.startMenu;
    options.startMenuFolder = gbkText("shortcut.start_menu_folder", o.startMenuFolder, r.problems);
    checkStartMenuFolder(o, options.startMenuFolder, r.problems);
    options.uninstall = o.uninstall;
    options.uninstallDisplayName = gbkText("uninstall.display_name", o.uninstallDisplayName, r.problems);
    options.uninstallPublisher = gbkText("uninstall.publisher", o.uninstallPublisher, r.problems);
    // Settings → Apps, winget and a deployment tool's detection rule read the
    // entry's version: without one of its own it is the product version the
    // installer's version resource shows.
    const std::string displayVersion =
        !o.uninstall || !o.uninstallDisplayVersion.empty() ? o.uninstallDisplayVersion : versionStringsFor(s).productVersion;
    options.uninstallDisplayVersion = gbkText("uninstall.display_version", displayVersion, r.problems);
    options.uninstallHelpLink = gbkText("uninstall.help_link", o.uninstallHelpLink, r.problems);
    options.uninstallConfirmText = gbkText("uninstall.confirm_text", o.uninstallConfirmText, r.problems);
    options.uninstallDoneText = gbkText("uninstall.done_text", o.uninstallDoneText, r.problems);
    checkUninstallTexts(o, r.problems);
    options.unattendedAllowed = o.unattendedAllowed;
    options.highDpi = o.highDpi;
    options.solidArchive = o.solidArchive;
    // Always there, so inspect can say which onesetup made any installer;
    // the installer itself never acts on it.
    options.builtBy = gbkText("built_by", versionLine(), r.problems);
    options.extraCovers = checkExtraCovers(s, r.problems);
    std::vector<OptionEntry> entries = optionEntries(options);
    for (const OptionEntry& e : entries) {
        const OptionInfo* info = optionInfo(e.key);
        std::string problem = optionValueProblem(info->kind, e.value);
        if (!problem.empty()) r.problems.error(std::string(info->name) + ": " + problem);
    }
    if (r.problems.errors.empty()) r.record = writeOptionsRecord(entries);
    return r;
}

Embedded embedInstaller(const InstallerConfig& values, const std::string& stubPath, const std::string& output,
                        const ByteString& options) {
    Embedded e;
    // The mapping is held here until the other overload has returned.
    FileRead stub = mapFile(stubPath);
    if (!stub.error.empty()) { e.problems.error(stub.error); return e; }
    return embedInstaller(values, stub.bytes, output, options);
}

// The archive, nearly all of an installer, goes to the file on a thread of
// its own while the integrity text and the checksum are computed over it:
// its place is known before either. The pieces that depend on them follow.
Embedded embedInstaller(const InstallerConfig& values, const ByteString& stub, const std::string& output,
                        const ByteString& options) {
    Embedded e;
    e.payloadSize = payloadSizeOf(values);
    EmbedPlan plan = planUnsealedEmbedding(stampedStub(stub), e.payloadSize, options);
    if (!plan.error.empty()) { e.problems.error(plan.error); return e; }
    PartialFile file(output);
    if (!file.error().empty()) { e.problems.error(file.error()); return e; }
    // The seal must not change the length of the head, since this offset is taken from it before
    // sealing. With a head of 1000 bytes and an offset of 200 in the payload, the archive starts
    // at 1200.
    const int64_t archiveAt = plan.head.size() + archiveOffsetInPayload();
    std::string archiveWritten;
    bool archiveTaken = false;
    {
        // The thread sets two locals by reference, and they are read only after this block. That
        // relies on the writer's destructor waiting for the thread, so neither may be looked at
        // inside the block.
        WorkerThreads writer(1, [&] {
            archiveWritten = file.writeAt(archiveAt, values.archive);
            archiveTaken = true;
        });
        // In pieces: the archive is never copied into a payload of its own.
        const std::vector<ByteString> payload = writePayloadPieces(values);
        // Sealing completes the plan, so it has to come before the head and tail are copied into
        // the list of pieces.
        sealEmbedding(plan, payload);
        std::vector<ByteString> pieces = {plan.head};
        pieces.insert(pieces.end(), payload.begin(), payload.end());
        pieces.push_back(plan.tail);
        int64_t at = 0;
        for (const ByteString& piece : pieces) {
            // Known by address and length, not by content: this relies on writePayloadPieces
            // handing the archive on as the same bytes. If it gave a copy, the archive would be
            // written twice to the same place.
            const bool isArchive = piece.data() == values.archive.data() && piece.size() == values.archive.size();
            if (!isArchive && e.problems.errors.empty()) {
                const std::string written = file.writeAt(at, piece);
                if (!written.empty()) e.problems.error(written);
            }
            // Moves on for the archive and after a failed write as well, so each later piece keeps
            // its place.
            at += piece.size();
        }
    }
    // Without a thread of its own (none could be started) it is written here.
    if (!archiveTaken) archiveWritten = file.writeAt(archiveAt, values.archive);
    // Only the first failure is kept; an error from the other pieces comes before one from the
    // archive.
    if (!archiveWritten.empty() && e.problems.errors.empty()) e.problems.error(archiveWritten);
    // Leaves before putInPlace, so an installer with a failed write never gets the output's name.
    if (!e.problems.errors.empty()) return e;
    const std::string placed = file.putInPlace(true);
    if (!placed.empty()) e.problems.error(placed);
    return e;
}

} // namespace onesetup::tools
