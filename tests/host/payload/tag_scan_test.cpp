// The tag scan that both the reader and the builder rely on: the first tag
// in some bytes, and every tag of a scan taken in blocks.
#include "test_support.h"

#include "payload/tag_scan.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace onesetup;
using namespace onesetup::test;

namespace {

TEST(FindPayloadTag, FirstTagAndItsNumber) {
    const std::string dataClose = installDataTag().close;
    const std::string iconOpen = payloadFieldTag(PayloadField::icon).open;
    const std::string cut = dataClose.substr(0, dataClose.size() - 1);
    struct Case {
        const char* what;
        std::string data;
        int64_t at;
        int tag;
    } cases[] = {
        {"nothing", "", -1, -1},
        {"a lone '<' at the end", "abc<", -1, -1},
        {"a tag cut short by the end", "ab" + cut, -1, -1},
        {"a tag's lead bytes without the rest", "<\xB0\xB2 <\xB0", -1, -1},
        {"a tag at the start", dataClose + "x", 0, kInstallDataCloseTag},
        {"a tag that ends the bytes", "abc" + dataClose, 3, kInstallDataCloseTag},
        {"a '<' right before a tag", "<<" + iconOpen, 2, openingTagNumber(PayloadField::icon)},
        {"the first of two tags", "a" + iconOpen + "b" + dataClose, 1, openingTagNumber(PayloadField::icon)},
    };
    for (const Case& c : cases) {
        int tag = -1;
        ByteString b = bytes(c.data);
        EXPECT_EQ(findPayloadTag(b.data(), b.size(), &tag), c.at) << c.what;
        EXPECT_EQ(tag, c.tag) << c.what;
    }
}

TEST(FindPayloadTag, KnowsEveryTag) {
    for (const Text& t : allPayloadTags()) {
        std::string data = "x<" + t.str();
        EXPECT_EQ(findPayloadTag(bytes(data).data(), static_cast<int64_t>(data.size())), 2) << hex(t.str());
    }
}

// A scan in blocks reports a tag in the block it starts in, even when it ends
// in the next one, and only there.
TEST(TagScanner, BlocksMissNoTagAcrossTheirEdge) {
    const std::string tag = integrityTag().open;
    const std::string data = std::string(10, 'a') + tag + "b" + tag;
    const int64_t size = static_cast<int64_t>(data.size());
    const TagScanner& scanner = TagScanner::instance();
    std::vector<std::pair<int, int64_t>> whole;
    ByteString b = bytes(data);
    scanner.scan(b.data(), size, 0, size, [&](int t, int64_t at) { whole.push_back({t, at}); return false; });
    ASSERT_EQ(whole.size(), 2u);
    for (int64_t block = 1; block <= size; ++block) {
        std::vector<std::pair<int, int64_t>> found;
        for (int64_t begin = 0; begin < size; begin += block)
            scanner.scan(b.data(), size, begin, std::min(begin + block, size), [&](int t, int64_t at) {
                found.push_back({t, at});
                return false;
            });
        EXPECT_EQ(found, whole) << "blocks of " << block;
    }
    // A scan cut off before the bytes end still sees no tag beyond them.
    EXPECT_FALSE(scanner.scan(b.data(), 12, 0, 12, [](int, int64_t) { return true; }));
}

} // namespace
