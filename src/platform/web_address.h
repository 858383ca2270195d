// Which addresses the installer hands to the browser, and how. A payload
// supplies the help-page address, so nothing but a web or mail address may
// ever reach the shell: anything else could name a program to run.
#pragma once

#include "base/text.h"

namespace onesetup {

// The schemes an address must begin with (in any letter case) to be opened.
// The builder refuses a help page by the same list, so that it never makes
// an installer whose help page would never open.
constexpr const char* kOpenableSchemes[] = {"http://", "https://", "mailto:"};

// True for an address that begins with one of kOpenableSchemes and holds no
// control character.
bool isOpenableWebAddress(const Text& address);
// Whether the address begins with one of kOpenableSchemes.
bool hasOpenableScheme(const Text& address);

// The address as one command-line argument: in double quotes, with any
// double quote inside written as %22, which means the same in a URL.
Text quotedAddressArgument(const Text& address);

// The address as the last, unquoted argument of a command line that is
// taken whole (rundll32's): blanks written as %20 and double quotes as %22,
// which mean the same in a URL, so that nothing in it ends it or adds to it.
Text blankFreeAddress(const Text& address);

// The command that opens `address` through the ".htm" class's open command:
// the command up to its first "\"%1\"" (or else its first "%1"), a blank, and
// the address as one quoted argument. Empty when the class has no command.
Text htmOpenCommandFor(const Text& openCommand, const Text& address);

} // namespace onesetup
