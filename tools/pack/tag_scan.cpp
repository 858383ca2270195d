/*
 * Finds the earliest payload tag in a byte range. It jumps from one '<' to the next, drops those
 * whose next byte begins no tag, and compares the rest with each tag in full. The tag list and the
 * table of second bytes are built on the first call and kept for later ones.
 */
#include "tag_scan.h"

#include "payload/payload_format.h"

#include <cstring>
#include <vector>

namespace onesetup::tools {

int64_t findPayloadTag(const unsigned char* p, int64_t n, int* whichTag) {
    static const std::vector<Text> tags = allPayloadTags();
    // Every tag is '<' and then '/' or a name's lead byte: most '<' in
    // compressed data are ruled out by the byte after them.
    static const std::vector<bool> secondBytes = [] {
        std::vector<bool> seen(256, false);
        for (const Text& t : allPayloadTags()) seen[static_cast<unsigned char>(t.str()[1])] = true;
        return seen;
    }();
    const unsigned char* cur = p;
    const unsigned char* end = p + n;
    while (cur < end) {
        cur = static_cast<const unsigned char*>(std::memchr(cur, '<', static_cast<std::size_t>(end - cur)));
        if (!cur) return -1;
        // A '<' in the very last byte has no follower to look up; the length check below then
        // turns it down without reading past the end.
        if (cur + 1 < end && !secondBytes[cur[1]]) {
            ++cur;
            continue;
        }
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const std::string& t = tags[i].str();
            if (static_cast<std::size_t>(end - cur) >= t.size() && std::memcmp(cur, t.data(), t.size()) == 0) {
                if (whichTag) *whichTag = static_cast<int>(i);
                return cur - p;
            }
        }
        ++cur;
    }
    return -1;
}

} // namespace onesetup::tools
