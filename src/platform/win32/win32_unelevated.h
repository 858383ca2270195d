// How an elevated installer starts what the user sees next (the installed
// program, a web page in the browser) without handing on its rights: the
// administrator's full token would make the browser's file dialog an
// administrator's shell and let the program keep its settings under the
// wrong account.
#pragma once

#include "base/text.h"

namespace onesetup {

// Whether the process runs with an administrator's elevated token.
bool processIsElevated();

// Starts `file` (a program's full path or a web address) with `arguments`
// in the current folder, through the desktop's shell, which Explorer runs
// in the signed-in user's session with the user's own token. False where
// there is no such desktop (another shell, none, Wine).
bool startThroughDesktopShell(const Text& file, const Text& arguments);

// Starts a command line as runProgram does, shown normally and in the
// current folder, but with a token that is not elevated: the elevated
// token's linked one where it can start a process, else a restricted copy
// of the installer's own (Administrators for denying only, no privileges
// but the one every process has, medium integrity, owned by the user).
// False when neither can be had or the start fails.
bool startWithUnelevatedToken(const Text& commandLine);

} // namespace onesetup
