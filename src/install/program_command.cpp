#include "install/program_command.h"

#include <algorithm>

namespace onesetup {

namespace {

// Blanks, quotes and separators are ASCII bytes, which never occur as the
// second byte of a GBK character: a byte scan finds only the real ones.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }

Text skipBlanks(const Text& t, int32_t from) {
    int32_t n = textLength(t);
    while (from <= n && isBlank(t.at(from))) ++from;
    return midText(t, from, n - from + 1);
}

bool hasExtension(const Text& name) {
    int32_t lastSeparator = std::max(findTextReverse(name, "\\"), findTextReverse(name, "/"));
    int32_t dot = findTextReverse(name, ".");
    return dot > lastSeparator;
}

// The name Windows would start for `candidate`, if that file is in the
// install folder: a name without extension gets ".exe" first.
Text existingProgram(const Text& installFolder, const Text& candidate, const FileTest& isFile) {
    Text name = hasExtension(candidate) ? candidate : concatText({candidate, ".exe"});
    return isFile(concatText({installFolder, name})) ? name : Text();
}

ProgramCommand quotedProgram(const Text& installFolder, const Text& command, const FileTest& isFile) {
    int32_t close = findText(command, "\"", 2);
    int32_t end = close == -1 ? textLength(command) + 1 : close;
    Text program = midText(command, 2, end - 2);
    Text found = program.empty() ? Text() : existingProgram(installFolder, program, isFile);
    return {found.empty() ? program : found, close == -1 ? Text() : skipBlanks(command, close + 1)};
}

} // namespace

ProgramCommand resolveProgramCommand(const Text& installFolder, const Text& command, const FileTest& isFile) {
    if (command.at(1) == '"') return quotedProgram(installFolder, command, isFile);

    int32_t n = textLength(command);
    int32_t firstBlank = -1;
    for (int32_t i = 1; i <= n + 1; ++i) {
        bool ends = i == n + 1 || isBlank(command.at(i));
        if (!ends) continue;
        if (firstBlank == -1 && i <= n) firstBlank = i;
        if (i == 1) continue;
        Text found = existingProgram(installFolder, leftText(command, i - 1), isFile);
        if (!found.empty()) return {found, skipBlanks(command, i)};
    }
    if (firstBlank == -1) return {command, Text()};
    return {leftText(command, firstBlank - 1), skipBlanks(command, firstBlank)};
}

Text quotedCommandLine(const Text& installFolder, const ProgramCommand& command) {
    Text line = concatText({"\"", installFolder, command.program, "\""});
    if (command.arguments.empty()) return line;
    return concatText({line, " ", command.arguments});
}

} // namespace onesetup
