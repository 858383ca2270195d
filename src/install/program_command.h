// The program to start after installation is written relative to the
// install folder, optionally followed by arguments (the shortcut's target is
// a path and is joined as written, without this).
// Joined unquoted onto a folder such as "C:\\Program Files (x86)\\", Windows
// would split the command line at the first blank and might start
// C:\Program.exe. So the program part is settled inside the install folder
// here, and the program is started by its quoted full path.
#pragma once

#include "base/text.h"

#include <functional>

namespace onesetup {

struct ProgramCommand {
    Text program;    // relative to the install folder; empty when there is none
    Text arguments;  // what follows the program, without the blanks before it
};

using FileTest = std::function<bool(const Text& path)>;

// Cuts `command` into program and arguments, testing names only inside
// `installFolder` (which ends in "\\"):
//  - a first token in double quotes is the program;
//  - else the shortest part ending at a blank (or the whole text) that names
//    a file in the install folder, with ".exe" added to a name without
//    extension as Windows adds it;
//  - else the text up to the first blank.
ProgramCommand resolveProgramCommand(const Text& installFolder, const Text& command, const FileTest& isFile);

// "\"" folder + program "\"", then a blank and the arguments if there are any.
Text quotedCommandLine(const Text& installFolder, const ProgramCommand& command);

} // namespace onesetup
