/*
 * Translates the recorded attribute and timestamp fields of an entry into Windows values, without
 * state or file access. attributesFromExternal tests bits from both halves of its input, and
 * applyExtendedTimestamp walks the extra field block by block, converting times with
 * fileTimeFromUnixSeconds.
 */
#include "archive/entry_fields.h"

#include "base/bytes.h"

namespace onesetup {

namespace {

// Unix mode bits moved up 16 places: octal 040000 for a directory, and octal 0200 below.
constexpr uint32_t kUnixDirectory = 0x40000000;
constexpr uint32_t kUnixOwnerWrite = 0x00800000;

constexpr uint16_t kExtendedTimestampId = 0x5455;  // "UT"
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;

} // namespace

uint32_t attributesFromExternal(uint32_t external) {
    uint32_t a = kAttributeNormal;
    if ((external & kUnixDirectory) || (external & kAttributeDirectory)) a = kAttributeDirectory | kAttributeNormal;
    if (external & kAttributeArchive) a |= kAttributeArchive;
    if (external & kAttributeHidden) a |= kAttributeHidden;
    // Archives written on MS-DOS leave the Unix half at zero, which reads as
    // "owner may not write": such entries all come out read-only.
    if (!(external & kUnixOwnerWrite) || (external & kAttributeReadOnly)) a |= kAttributeReadOnly;
    if (external & kAttributeSystem) a |= kAttributeSystem;
    return a;
}

FileTime fileTimeFromUnixSeconds(int32_t seconds) {
    // Every int32 count lies after 1601, so the sum is never negative.
    return static_cast<FileTime>((static_cast<int64_t>(seconds) + kSecondsFrom1601To1970) * kFileTimeTicksPerSecond);
}

EntryTimes applyExtendedTimestamp(const unsigned char* extra, std::size_t length, EntryTimes times) {
    if (extra == nullptr || length <= 4) return times;
    std::size_t block = 0;
    // At least one byte must follow the four-byte block header, which also keeps the read of the
    // flags inside the field.
    while (block + 4 < length) {
        const uint16_t id = readLe16(extra + block);
        const std::size_t dataSize = readLe16(extra + block + 2);
        if (id == kExtendedTimestampId) {
            const std::size_t dataStart = block + 4;
            // A block that claims more than the field holds is cut at the field's end.
            const std::size_t dataEnd = dataStart + dataSize < length ? dataStart + dataSize : length;
            const unsigned char flags = dataSize > 0 ? extra[dataStart] : 0;
            std::size_t at = dataStart + 1;
            FileTime* targets[3] = {&times.modification, &times.access, &times.creation};
            // Times are packed in bit order without gaps: flags 5 puts modification in data bytes
            // 1 to 4 and creation in 5 to 8.
            for (int bit = 0; bit < 3; ++bit) {
                if (!(flags & (1u << bit))) continue;
                if (at + 4 > dataEnd) break;
                *targets[bit] = fileTimeFromUnixSeconds(static_cast<int32_t>(readLe32(extra + at)));
                at += 4;
            }
            return times;
        }
        // The header's four bytes are added even for an empty block, so the walk always moves on.
        block += 4 + dataSize;
    }
    return times;
}

} // namespace onesetup
