// Which entry paths Windows can install. The builder refuses what this rule
// refuses, naming the entry and the rule, and the extractor refuses the same
// entries before it creates anything, so an installer never meets a name
// the builder let through and Windows cannot hold.
#pragma once

#include "base/text.h"

namespace onesetup {

enum class NameProblem {
    none,
    leavesTarget,        // absolute, a drive or stream colon, or a parent part
    deviceName,          // CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without extension
    forbiddenCharacter,  // < > : " | ? *
    controlCharacter,    // a byte 0x01..0x1F
    endsInDotOrBlank,    // Windows drops the dot or blank and installs another name
    onlyDots,            // "." or "..." as a part
};

struct NameVerdict {
    NameProblem problem = NameProblem::none;
    Text part;  // the part of the path that breaks the rule
    bool ok() const { return problem == NameProblem::none; }
};

// Checks an entry path whose parts are separated by "/" or "\\". Parts are
// read as GBK characters, so a character whose trail byte is 0x5C stays
// inside its part; whether the path leaves the target is also judged with
// every 0x5C byte taken as a separator, so the answer is safe whatever code
// page the machine reads names in.
NameVerdict checkInstallableName(const Text& entryPath);

// One line for a person: "is a Windows device name", ...
const char* describeNameProblem(NameProblem problem);

} // namespace onesetup
