#pragma once

#include "base/text.h"

#include <cstdint>

namespace onesetup::tools {

// Offset of the first payload tag (any of the 28) in the bytes, -1 if none:
// a value holding one would be cut apart by the installer.
int64_t findPayloadTag(const unsigned char* p, int64_t n, int* whichTag = nullptr);

} // namespace onesetup::tools
