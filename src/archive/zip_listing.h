// The entries of a ZIP held in memory, read as the extraction reads them:
// what an installation of it puts into the target folder.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <vector>

namespace onesetup {

struct ZipListing {
    Text name;                  // as stored, "/" or "\\" separated
    bool folder = false;        // made as a folder by the extraction
    uint32_t uncompressedSize = 0;
};

// Empty when the archive cannot be opened; otherwise the entries up to the
// first the extraction could not read, where the extraction would stop too.
std::vector<ZipListing> listZipEntries(const ByteString& zip);

} // namespace onesetup
