// The one scan for payload tags: the reader asks where each tag stands first,
// the builder whether a value holds any tag at all.
#pragma once

#include "payload/payload_format.h"

#include <cstdint>
#include <cstring>

namespace onesetup {

class TagScanner {
public:
    // The scanner for the payload's tags, built on first use.
    static const TagScanner& instance();

    const unsigned char* bytes(int tag) const { return bytes_[tag]; }
    int32_t length(int tag) const { return lengths_[tag]; }

    // Calls onTag(tag, at) for every tag that starts in [begin, end) of the
    // `size` bytes at `data`, in the order of the places; a tag may run on
    // past `end` as long as it ends within `size`, so a scan taken in blocks
    // misses none. Stops as soon as onTag returns true, and then returns true.
    template <class OnTag>
    bool scan(const unsigned char* data, int64_t size, int64_t begin, int64_t end, OnTag&& onTag) const {
        const unsigned char* cur = data + begin;
        const unsigned char* stop = data + end;
        while (cur < stop) {
            cur = static_cast<const unsigned char*>(std::memchr(cur, '<', static_cast<std::size_t>(stop - cur)));
            if (!cur) return false;
            const int64_t at = cur - data;
            if (at + 1 < size) {
                // Every tag is '<' and then '/' or a name's lead byte: the
                // byte after a '<' leaves only the few tags that can start there.
                const unsigned char second = cur[1];
                for (int k = 0; k < candidateCount_[second]; ++k) {
                    const int tag = candidates_[second][k];
                    if (at + lengths_[tag] <= size &&
                        std::memcmp(cur, bytes_[tag], static_cast<std::size_t>(lengths_[tag])) == 0 && onTag(tag, at))
                        return true;
                }
            }
            ++cur;
        }
        return false;
    }

private:
    TagScanner();

    const unsigned char* bytes_[kPayloadTagCount];
    int32_t lengths_[kPayloadTagCount];
    unsigned char candidates_[256][kPayloadTagCount] = {};
    unsigned char candidateCount_[256] = {};
};

// Offset of the first payload tag in the bytes, -1 if none; `whichTag`
// receives its number. A value that holds a tag would be cut apart there by
// the installer.
int64_t findPayloadTag(const unsigned char* data, int64_t size, int* whichTag = nullptr);

} // namespace onesetup
