#include "payload/tag_scan.h"

#include <new>

namespace onesetup {

TagScanner::TagScanner() {
    for (int tag = 0; tag < kPayloadTagCount; ++tag) {
        const char* text = payloadTagBytes(tag);
        bytes_[tag] = reinterpret_cast<const unsigned char*>(text);
        lengths_[tag] = static_cast<int32_t>(std::strlen(text));
        const unsigned char second = bytes_[tag][1];
        // Tags sharing a second byte stay in number order, so the lower number is tried first.
        candidates_[second][candidateCount_[second]++] = static_cast<unsigned char>(tag);
    }
}

namespace {
// The Windows compiler, with a section for each variable, gives even zeroed
// statics a place in the file's data: the scanner would be 7 KiB of zeros in
// every installer. Named as zeroed memory, it takes none.
#ifdef _WIN32
__attribute__((section(".bss")))
#endif
alignas(TagScanner) unsigned char scannerStorage[sizeof(TagScanner)];
} // namespace

const TagScanner& TagScanner::instance() {
    static const TagScanner* scanner = new (scannerStorage) TagScanner;
    return *scanner;
}

int64_t findPayloadTag(const unsigned char* data, int64_t size, int* whichTag) {
    int64_t found = -1;
    TagScanner::instance().scan(data, size, 0, size, [&](int tag, int64_t at) {
        found = at;
        if (whichTag) *whichTag = tag;
        return true;
    });
    return found;
}

} // namespace onesetup
