/*
 * Builds, tests and creates the paths that extracted entries are written to, working on raw bytes
 * with no state between calls. Functions that must tell a real separator from the second byte of a
 * double-byte character walk from the start of the string with gbkCharacterLength, because a byte
 * looked at alone cannot show which it is. createFolderPath relies on endsWithBackslash and
 * firstFolderAt to decide where its prefixes end and begin.
 */
#include "archive/archive_paths.h"

#include "base/gbk.h"

#include <string>

namespace onesetup {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Blanks are passed over, so ".. " and ". ." both count, while "..a" does not and a lone "." has
// too few dots.
bool isParentLike(const std::string& component) {
    int dots = 0;
    for (char c : component) {
        if (c == '.') ++dots;
        else if (c != ' ') return false;
    }
    return dots >= 2;
}

} // namespace

bool endsWithBackslash(const Text& path) {
    const std::string& s = path.str();
    std::size_t lastStart = std::string::npos;
    for (std::size_t i = 0; i < s.size(); i += gbkCharacterLength(s, i)) lastStart = i;
    return lastStart != std::string::npos && gbkCharacterLength(s, lastStart) == 1 && s[lastStart] == '\\';
}

Text entryOutputPath(const Text& targetFolder, const Text& entryName) {
    std::string path = targetFolder.str();
    if (!endsWithBackslash(targetFolder)) path += '\\';
    std::string name = entryName.str();
    // A plain byte loop is enough here, since 0x2F is never the second byte of a GBK character.
    for (char& c : name)
        if (c == '/') c = '\\';
    return Text(path + name);
}

bool leavesFolder(const Text& name) {
    const std::string& s = name.str();
    if (!s.empty() && isSeparator(s[0])) return true;
    if (s.find(':') != std::string::npos) return true;
    std::size_t start = 0;
    // Runs one step past the last byte so that the final component, which no separator follows, is
    // tested too: "a/.." is cut into "a" and "..".
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || isSeparator(s[i])) {
            if (isParentLike(s.substr(start, i - start))) return true;
            start = i + 1;
        }
    }
    return false;
}

bool isRelativePath(const Text& path) {
    const std::string& s = path.str();
    if (!s.empty() && isSeparator(s[0])) return false;
    return !(s.size() >= 2 && s[1] == ':');
}

Text folderPartOf(const Text& path) {
    const std::string& s = path.str();
    std::size_t lastSeparator = std::string::npos;
    for (std::size_t i = 0; i < s.size(); i += gbkCharacterLength(s, i))
        if (gbkCharacterLength(s, i) == 1 && isSeparator(s[i])) lastSeparator = i;
    return lastSeparator == std::string::npos ? Text() : Text(s.substr(0, lastSeparator));
}

std::vector<Text> pathLevels(const Text& path) {
    const std::string& s = path.str();
    std::vector<Text> levels;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i <= s.size()) {
        if (i == s.size() || (gbkCharacterLength(s, i) == 1 && isSeparator(s[i]))) {
            if (i > start) levels.emplace_back(s.substr(start, i - start));
            start = i + 1;
            ++i;
        } else {
            i += gbkCharacterLength(s, i);
        }
    }
    return levels;
}

namespace {

// Where the folders of a path begin: after "\\\\server\\share\\" for a network
// path, whose first two levels are no folders to create; else at the start.
std::size_t firstFolderAt(const std::string& s) {
    if (s.compare(0, 2, "\\\\") != 0) return 0;
    int separators = 0;
    for (std::size_t i = 2; i < s.size(); i += gbkCharacterLength(s, i)) {
        // For "\\\\srv\\share\\dir\\" the second separator counted is at index 11, so folders
        // begin at 12.
        if (gbkCharacterLength(s, i) == 1 && s[i] == '\\' && ++separators == 2) return i + 1;
    }
    return s.size();
}

} // namespace

bool createFolderPath(FileSystem& fs, const Text& folder) {
    std::string s = folder.str();
    if (!endsWithBackslash(folder)) s += '\\';
    for (std::size_t i = firstFolderAt(s); i < s.size(); i += gbkCharacterLength(s, i)) {
        if (gbkCharacterLength(s, i) != 1 || s[i] != '\\') continue;
        // The prefix keeps its backslash, so the first one is "C:\\", the root, and not "C:",
        // which Windows reads as the drive's current folder.
        Text prefix(s.substr(0, i + 1));
        if (!fs.pathExists(prefix) && !fs.createFolder(prefix)) return false;
    }
    return true;
}

} // namespace onesetup
