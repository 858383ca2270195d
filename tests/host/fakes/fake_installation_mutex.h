// The application's mark as a test sets it: taken for the first `takenFor`
// claims (another run at work that ends after a while), then held.
#pragma once

#include "platform/installation_mutex.h"

#include <string>
#include <vector>

namespace onesetup::test {

class FakeInstallationMutex : public InstallationMutex {
public:
    int takenFor = 0;
    bool unavailable = false;
    std::vector<std::string> claims;  // the names, in order

    MutexClaim claim(const Text& name) override {
        claims.push_back(name.str());
        if (unavailable) return MutexClaim::unavailable;
        return static_cast<int>(claims.size()) <= takenFor ? MutexClaim::taken : MutexClaim::held;
    }
};

} // namespace onesetup::test
