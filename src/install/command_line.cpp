#include "install/command_line.h"

#include "base/gbk.h"

#include <string>

namespace onesetup {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `s` starts with `name`, letters compared without case.
bool startsWithSwitch(const std::string& s, std::size_t at, const char* name) {
    for (std::size_t i = 0; name[i]; ++i)
        if (at + i >= s.size() || upper(s[at + i]) != name[i]) return false;
    return true;
}

bool isSwitch(const std::string& word, const char* name) {
    return word.size() == std::char_traits<char>::length(name) && startsWithSwitch(word, 0, name);
}

// One blank-separated word from `at`, its quotes dropped; `at` moves past it.
std::string nextWord(const std::string& s, std::size_t& at) {
    std::string word;
    bool quoted = false;
    for (; at < s.size() && (quoted || !isBlank(s[at])); ++at) {
        if (s[at] == '"') quoted = !quoted;
        else word += s[at];
    }
    return word;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A drive path "C:\..." (or "C:/...") or a network path "\\server\...".
bool isAbsolutePath(const std::string& p) {
    if (p.size() >= 3 && isLetter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
    return p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\';
}

// A character no path holds, read character by character so that the
// second byte of a GBK character ("|" is one) is never taken for one. The
// colon of a drive is the only colon allowed.
bool holdsInvalidCharacter(const std::string& p) {
    for (std::size_t i = 0; i < p.size(); i += gbkCharacterLength(p, i)) {
        const unsigned char c = static_cast<unsigned char>(p[i]);  // a lead byte is none of these
        if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return true;
        if (c == ':' && i != 1) return true;
    }
    return false;
}

CommandLineProblem pathProblem(const std::string& p) {
    if (p.empty()) return CommandLineProblem::emptyValue;
    if (holdsInvalidCharacter(p)) return CommandLineProblem::invalidPath;
    if (!isAbsolutePath(p)) return CommandLineProblem::relativePath;
    return CommandLineProblem::none;
}

// The /D= value: everything from `at` to the end of the line, trailing
// blanks cut, the quotes around it (or around the whole switch) dropped,
// "/" made "\\".
std::string folderValue(const std::string& s, std::size_t at, bool switchQuoted) {
    std::size_t end = s.size();
    while (end > at && isBlank(s[end - 1])) --end;
    std::string v = s.substr(at, end - at);
    const bool closes = !v.empty() && v.back() == '"';
    if (switchQuoted && closes) v.pop_back();
    else if (!switchQuoted && closes && v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    // Windows reads "/" as "\" in a path; the run and the folder creation
    // look for "\" only. No GBK character ends in the byte of "/".
    for (char& c : v)
        if (c == '/') c = '\\';
    return v;
}

} // namespace

Text argumentsOf(const Text& commandLine) {
    const std::string& s = commandLine.str();
    std::size_t at = 0;
    if (!s.empty() && s[0] == '"') {
        const std::size_t close = s.find('"', 1);
        at = close == std::string::npos ? s.size() : close + 1;
    } else {
        while (at < s.size() && !isBlank(s[at])) ++at;
    }
    while (at < s.size() && isBlank(s[at])) ++at;
    return Text(s.substr(at));
}

ParsedCommandLine parseCommandLine(const Text& commandLine) {
    ParsedCommandLine r;
    CommandLineSwitches& sw = r.switches;
    const std::string s = argumentsOf(commandLine).str();
    bool logGiven = false;
    auto refuse = [&](CommandLineProblem p) {
        r.problem = p;
        return r;
    };
    for (std::size_t at = 0;;) {
        while (at < s.size() && isBlank(s[at])) ++at;
        if (at >= s.size()) break;
        const bool quoted = s[at] == '"';
        if (startsWithSwitch(s, at + quoted, "/D=")) {
            sw.folder = Text(folderValue(s, at + quoted + 3, quoted));
            CommandLineProblem p = pathProblem(sw.folder.str());
            if (p != CommandLineProblem::none) return refuse(p);
            break;
        }
        const std::string word = nextWord(s, at);
        if (isSwitch(word, "/S")) sw.silent = true;
        else if (isSwitch(word, "/RUN")) sw.run = true;
        else if (startsWithSwitch(word, 0, "/LOG=")) {
            if (logGiven) return refuse(CommandLineProblem::repeatedSwitch);
            logGiven = true;
            sw.logFile = Text(word.substr(5));
            CommandLineProblem p = pathProblem(word.substr(5));
            if (p != CommandLineProblem::none) return refuse(p);
        } else {
            return refuse(CommandLineProblem::unknownSwitch);
        }
    }
    if (!sw.silent && (sw.run || logGiven || !sw.folder.empty())) return refuse(CommandLineProblem::needsSilent);
    return r;
}

ParsedCommandLine parseUninstallerCommandLine(const Text& commandLine) {
    ParsedCommandLine r = parseCommandLine(commandLine);
    const CommandLineSwitches& sw = r.switches;
    if (r.ok() && (sw.run || !sw.logFile.empty() || !sw.folder.empty())) r.problem = CommandLineProblem::unknownSwitch;
    return r;
}

namespace {

// Plain decimal digits of a process id other than 0; 0 for anything else.
uint32_t processIdOf(const std::string& digits) {
    if (digits.empty() || digits.size() > 10) return 0;
    uint64_t id = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return 0;
        id = id * 10 + static_cast<uint64_t>(ch - '0');
    }
    return id > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(id);
}

} // namespace

HandoverLine parseHandoverLine(const Text& commandLine) {
    HandoverLine h;
    const std::string s = argumentsOf(commandLine).str();
    std::size_t at = 0;
    if (!isSwitch(nextWord(s, at), "/HANDOVER")) return h;
    bool silent = false;
    for (;;) {
        while (at < s.size() && isBlank(s[at])) ++at;
        if (at >= s.size()) return h;  // no folder
        const bool quoted = s[at] == '"';
        if (startsWithSwitch(s, at + quoted, "/D=")) {
            const std::string folder = folderValue(s, at + quoted + 3, quoted);
            if (pathProblem(folder) != CommandLineProblem::none || folder.back() != '\\') return h;
            if (silent != (h.caller != 0)) return h;
            h.appFolder = Text(folder);
            h.quiet = silent;
            h.given = true;
            return h;
        }
        const std::string word = nextWord(s, at);
        if (isSwitch(word, "/S") && !silent) silent = true;
        else if (startsWithSwitch(word, 0, "/CALLER=") && h.caller == 0 && processIdOf(word.substr(8)) != 0)
            h.caller = processIdOf(word.substr(8));
        else return h;
    }
}

Text handoverArguments(const Text& appFolder, bool quiet, uint32_t caller) {
    std::string line = "/HANDOVER";
    if (quiet) line += " /S /CALLER=" + std::to_string(caller);
    return Text(line + " /D=" + appFolder.str());
}

} // namespace onesetup
