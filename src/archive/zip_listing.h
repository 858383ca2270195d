// The entries of a ZIP held in memory, as its central directory lists them:
// what an installation of it puts into the target folder.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <vector>

namespace onesetup {

struct ZipListing {
    Text name;                  // as stored, "/" or "\\" separated
    bool folder = false;        // a name ending in "/" or "\\"
    uint32_t uncompressedSize = 0;
};

// Empty when no end-of-central-directory record is found or an entry runs
// past the bytes; the listing is read as far as it goes otherwise.
std::vector<ZipListing> listZipEntries(const ByteString& zip);

} // namespace onesetup
