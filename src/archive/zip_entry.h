// One ZIP entry described as a Windows file, and the reader's result codes.
#pragma once

#include "base/path_limit.h"
#include "base/text.h"
#include "platform/file_system.h"

#include <cstdint>

namespace onesetup {

// The longest entry name kept; longer names are cut, and since a cut name
// can only make an output path that reaches the path limit, no file is ever
// made from one.
constexpr int32_t kZipNameLimit = kPathLimit - 1;
// Output and folder paths must stay below this many bytes.
constexpr int32_t kZipPathLimit = kPathLimit;

constexpr int32_t kZipOk = 0;
constexpr int32_t kZipBadArgument = 0x10000;
constexpr int32_t kZipOpenFailed = 0x200;     // the archive or the output could not be opened or created
constexpr int32_t kZipDataFailed = 0x400;     // reading, inflating, checking or writing the data
constexpr int32_t kZipBadHeader = 0x700;      // the entry's headers disagree or cannot be read
constexpr int32_t kZipExtraFailed = 0x800;    // the local extra field cannot be read
constexpr int32_t kZipAbandoned = 0x900;      // given up inside the entry on request; its file is gone

struct ZipEntry {
    int32_t index = 0;
    Text name;
    uint32_t attributes = 0;
    FileTime accessTime = 0;
    FileTime creationTime = 0;
    FileTime modificationTime = 0;
    int32_t compressedSize = 0;
    int32_t uncompressedSize = 0;
};

} // namespace onesetup
