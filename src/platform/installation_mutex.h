// One installation of an application at a time. Two runs at once (a double
// click and a deployment tool, or two versions of the same application)
// would write the same folder, record and entry over each other, so each
// run of an installer or uninstaller with the lifecycle or unattended
// options claims a mark named after the application before it writes
// anything, and holds it until its process ends.
#pragma once

#include "base/text.h"

namespace onesetup {

enum class MutexClaim {
    held,         // this process holds it now
    taken,        // another process holds it (in any session, under any account)
    unavailable,  // the system could not make it: go on as without the options
};

class InstallationMutex {
public:
    virtual ~InstallationMutex() = default;
    // Claims the mark of the application `name` (GBK) for the rest of this
    // process's life. Names differing only in ASCII letter case are one
    // mark, as they are one uninstall entry.
    virtual MutexClaim claim(const Text& name) = 0;
};

} // namespace onesetup
