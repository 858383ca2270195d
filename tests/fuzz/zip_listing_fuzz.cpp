// Arbitrary bytes as the archive an installation registers: listing its
// entries never reads outside them (the sanitizers watch), and every name it
// gives back is one the installer's text type can hold.
#include "archive/zip_listing.h"

#include <cstdlib>
#include <cstring>

using namespace onesetup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    for (const ZipListing& e : listZipEntries(ByteString::copyOf(data, size)))
        if (std::memchr(e.name.c_str(), 0, e.name.str().size())) std::abort();
    return 0;
}
