// The solid archive written: a ZIP of stored entries as one zstd frame,
// behind an index the installer reads first (archive/solid_archive.h).
#pragma once

#include "base/text.h"

#include <string>

namespace onesetup::tools {

struct SolidPackResult {
    std::string error;  // empty on success
    ByteString value;   // the archive value the payload carries
    int level = 0;      // the zstd level the frame was made with
};

// `storedZip` is the application as a ZIP whose entries are all stored.
// zstd level 19 by default, 22 for `best`, both within the 16 MiB window the
// installer decodes with; compressed on `threads` threads (0: all cores),
// with the same bytes whatever their number.
SolidPackResult packSolid(const ByteString& storedZip, bool best, int threads = 0);

// The ZIP a solid archive decodes to; empty, with `error` set, for a value
// that is no solid archive.
ByteString unpackSolid(const ByteString& value, std::string* error);

} // namespace onesetup::tools
