#include "archive/installable_name.h"

#include "archive/archive_paths.h"
#include "base/gbk.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace onesetup {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The parts of a path as Windows reads it in code page 936: a "\\" that is a
// character's trail byte separates nothing.
std::vector<std::string> gbkParts(const std::string& s) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = gbkCharacterLength(s, i);
        if (n == 1 && isSeparator(s[i])) parts.emplace_back();
        else parts.back().append(s, i, n);
        i += n;
    }
    return parts;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Windows takes a device name before any extension, and ignores blanks
// between the name and the dot: "nul.txt" and "Aux .log" are devices too.
bool isDeviceName(const std::string& part) {
    std::string base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    base = upper(base);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// Forbidden characters are looked for among single-byte characters only: a
// trail byte that happens to be 0x7C is half of a legal character.
NameProblem characterProblem(const std::string& part) {
    for (std::size_t i = 0; i < part.size(); i += gbkCharacterLength(part, i)) {
        if (gbkCharacterLength(part, i) == 2) continue;
        const unsigned char c = static_cast<unsigned char>(part[i]);
        if (c >= 0x01 && c <= 0x1F) return NameProblem::controlCharacter;
        if (std::strchr("<>:\"|?*", c)) return NameProblem::forbiddenCharacter;
    }
    return NameProblem::none;
}

NameProblem partProblem(const std::string& part) {
    if (part.find_first_not_of('.') == std::string::npos) return NameProblem::onlyDots;
    if (isDeviceName(part)) return NameProblem::deviceName;
    const NameProblem character = characterProblem(part);
    if (character != NameProblem::none) return character;
    if (part.back() == '.' || part.back() == ' ') return NameProblem::endsInDotOrBlank;
    return NameProblem::none;
}

} // namespace

NameVerdict checkInstallableName(const Text& entryPath) {
    if (leavesFolder(entryPath)) return {NameProblem::leavesTarget, entryPath};
    const std::vector<std::string> parts = gbkParts(entryPath.str());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A folder entry ends in a separator, and Windows merges doubled ones.
        if (parts[i].empty()) continue;
        const NameProblem problem = partProblem(parts[i]);
        if (problem != NameProblem::none) return {problem, Text(parts[i])};
    }
    return {};
}

const char* describeNameProblem(NameProblem problem) {
    switch (problem) {
    case NameProblem::none: return "can be installed";
    case NameProblem::leavesTarget: return "leads out of the install folder";
    case NameProblem::deviceName: return "is a Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)";
    case NameProblem::forbiddenCharacter: return "holds a character Windows refuses in names (< > : \" | ? *)";
    case NameProblem::controlCharacter: return "holds a control character";
    case NameProblem::endsInDotOrBlank: return "ends in a dot or a blank, which Windows drops";
    case NameProblem::onlyDots: return "is made of dots only";
    }
    return "";
}

} // namespace onesetup
