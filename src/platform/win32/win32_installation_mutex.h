#pragma once

#include "platform/installation_mutex.h"

namespace onesetup {

// A named mutex in the Global\ namespace, so that a deployment tool running
// as SYSTEM (session 0) and a user double-clicking in session 1 see each
// other's. It is never waited on: its existence is the mark, and the
// handle closes when the process ends, however it ends.
class Win32InstallationMutex : public InstallationMutex {
public:
    MutexClaim claim(const Text& name) override;
};

} // namespace onesetup
