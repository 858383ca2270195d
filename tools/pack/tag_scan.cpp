#include "tag_scan.h"

#include "payload/payload_format.h"

#include <cstring>
#include <vector>

namespace onesetup::tools {

int64_t findPayloadTag(const unsigned char* p, int64_t n, int* whichTag) {
    static const std::vector<Text> tags = allPayloadTags();
    const unsigned char* cur = p;
    const unsigned char* end = p + n;
    while (cur < end) {
        cur = static_cast<const unsigned char*>(std::memchr(cur, '<', static_cast<std::size_t>(end - cur)));
        if (!cur) return -1;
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
