// The command line of an installer (or uninstaller) whose publisher allows
// unattended runs. Without that permission nothing reads it: the installer
// takes no command line, as it always has.
//
//   /S            silent: no window, no message box, an exit code
//   /RUN          start the installed program at the end, as the window does
//   /LOG=file     the status log lines, as they happen, into this file
//   /D=folder     the install folder; the last switch, taken to the end of
//                 the line, so that blanks and GBK characters need no quotes
//
// Switch names are case-insensitive. Blanks and tabs separate switches; a
// double quote starts or ends a quoted stretch and is dropped, so
// "/LOG=C:\my logs\a.log" and /LOG="C:\my logs\a.log" are one switch. There
// is no backslash escape: a path may end in "\" right before its quote.
// Quotes around the /D= value, or around the whole /D= switch, are dropped
// too; any other quote in it is refused, since no path holds one. A "/" in
// the folder is read as "\", as Windows reads it.
//
// The text is GBK bytes as GetCommandLineA gives it. Blanks, tabs and quotes
// are never the second byte of a GBK character, so they are found byte by
// byte; the characters a path may not hold are looked for character by
// character, since "|" can be one.
#pragma once

#include "base/text.h"

#include <cstdint>

namespace onesetup {

struct CommandLineSwitches {
    bool silent = false;  // /S
    bool run = false;     // /RUN
    Text logFile;         // /LOG=, empty when not given
    Text folder;          // /D=, empty when not given
};

// Why a command line was refused, one reason each, so that a test can tell
// which rule fired; the installer itself only exits with its code.
enum class CommandLineProblem {
    none,
    unknownSwitch,    // a switch not listed above, or a word that is no switch
    repeatedSwitch,   // /LOG= twice: which one was meant cannot be known
    emptyValue,       // /LOG= or /D= with nothing after "="
    relativePath,     // not a drive path (C:\...) or a network path (\\server\...)
    invalidPath,      // a character no Windows path holds: < > " | ? * : or a control character
    needsSilent,      // /RUN, /LOG= or /D= without /S
};

struct ParsedCommandLine {
    CommandLineProblem problem = CommandLineProblem::none;
    CommandLineSwitches switches;  // as far as read; meaningful only without a problem
    bool ok() const { return problem == CommandLineProblem::none; }
};

// The part after the program's own name: the name is skipped as Windows
// reads it (up to the closing quote when it starts with one, else up to the
// first blank or tab), then the blanks after it.
Text argumentsOf(const Text& commandLine);

// The switches of a whole command line, program name first. An empty
// argument part gives no switches and no problem.
ParsedCommandLine parseCommandLine(const Text& commandLine);

// The uninstaller's command line: /S alone. There is no folder to choose,
// no program to start and no log lines to write, so /D=, /RUN and /LOG=
// are unknown switches there.
ParsedCommandLine parseUninstallerCommandLine(const Text& commandLine);

// The line an uninstaller gives the temporary copy it hands over to:
//
//   /HANDOVER [/S /CALLER=<process id>] /D=<application folder>
//
// /S and /CALLER= come together (a silent uninstall, and the uninstaller
// that waits for the copy's exit code); the folder ends in "\\". The copy
// takes it only from its own private folder (see runUninstaller).
struct HandoverLine {
    bool given = false;  // the line is one of these, whole and sound
    bool quiet = false;
    uint32_t caller = 0;
    Text appFolder;
};
HandoverLine parseHandoverLine(const Text& commandLine);
// The arguments for it, after the program's quoted name.
Text handoverArguments(const Text& appFolder, bool quiet, uint32_t caller);

} // namespace onesetup
