#include "archive/zip_listing.h"

#include "archive/archive_paths.h"
#include "base/bytes.h"

namespace onesetup {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr int32_t kEndSize = 22;
constexpr int32_t kEntrySize = 46;

} // namespace

std::vector<ZipListing> listZipEntries(const ByteString& zip) {
    std::vector<ZipListing> entries;
    const unsigned char* p = zip.data();
    const int64_t size = zip.size();
    // The end record is the last one with its signature; a comment of at
    // most 65535 bytes may follow it.
    int64_t end = -1;
    for (int64_t at = size - kEndSize; at >= 0 && at >= size - kEndSize - 0xFFFF; --at) {
        if (readLe32(p + at) == kEndSignature) {
            end = at;
            break;
        }
    }
    if (end < 0) return entries;
    const uint32_t count = readLe16(p + end + 10);
    uint64_t at = readLe32(p + end + 16);
    for (uint32_t i = 0; i < count; ++i) {
        if (at + kEntrySize > static_cast<uint64_t>(size) || readLe32(p + at) != kEntrySignature) return {};
        const uint32_t nameLength = readLe16(p + at + 28), extraLength = readLe16(p + at + 30),
                       commentLength = readLe16(p + at + 32);
        if (at + kEntrySize + nameLength > static_cast<uint64_t>(size)) return {};
        ZipListing e;
        e.name = Text(reinterpret_cast<const char*>(p + at + kEntrySize), nameLength);
        const char last = nameLength ? static_cast<char>(p[at + kEntrySize + nameLength - 1]) : '\0';
        // A "\\" byte may be the second byte of a GBK character.
        e.folder = last == '/' || endsWithBackslash(e.name);
        e.uncompressedSize = readLe32(p + at + 24);
        entries.push_back(e);
        at += kEntrySize + nameLength + extraLength + commentLength;
    }
    return entries;
}

} // namespace onesetup
