// A raw deflate stream (RFC 1951) inflated whole into memory: the
// uninstaller an installer carries, which is small enough to hold at once.
#pragma once

#include "base/text.h"

#include <cstdint>

namespace onesetup {

// Exactly `size` bytes inflated from `deflated`; empty when the stream is
// damaged, ends before `size` bytes, or holds more than that.
ByteString inflateWhole(const ByteString& deflated, int64_t size);

} // namespace onesetup
