// Windows' limit on a path (MAX_PATH): the ANSI file calls take paths of at
// most 259 bytes plus the terminating NUL. The installer refuses what would
// reach it, and the builder warns of names that come near it.
#pragma once

#include <cstdint>

namespace onesetup {

constexpr int32_t kPathLimit = 260;

} // namespace onesetup
