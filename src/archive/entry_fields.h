// How an entry's ZIP fields become Windows file attributes and file times.
// Pure functions over the recorded bytes.
#pragma once

#include "platform/file_system.h"

#include <cstddef>
#include <cstdint>

namespace onesetup {

struct EntryTimes {
    FileTime creation = 0;
    FileTime access = 0;
    FileTime modification = 0;
};

// Windows attribute bits from the 32-bit external attributes of the central
// directory (MS-DOS bits in the lower half, a Unix mode in the upper half).
uint32_t attributesFromExternal(uint32_t externalAttributes);

// Whole seconds since 1970-01-01 00:00:00 UTC as a file time. Counts before
// 1970 are kept: they still name a valid file time.
FileTime fileTimeFromUnixSeconds(int32_t seconds);

// The times of an "UT" (extended timestamp) block in a local extra field
// replace those of `times`. A time whose four bytes do not lie wholly inside
// both its block and the field is not taken, nor is any after it.
EntryTimes applyExtendedTimestamp(const unsigned char* extra, std::size_t length, EntryTimes times);

} // namespace onesetup
