// The one rule for a test that cannot run here (no Wine, no Windows build, no
// 32-bit Windows): a skip on a developer's machine, a failure under CI
// (CI=true), where a skip would hide that a kind of test never ran. Tests end
// this way only; a check in ctest refuses any other skip.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace onesetup::test {

inline bool underCi() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

} // namespace onesetup::test

#define ONESETUP_CANNOT_RUN(why)                                      \
    do {                                                              \
        if (::onesetup::test::underCi()) GTEST_FAIL() << (why);       \
        else GTEST_SKIP() << (why);                                   \
    } while (0)
