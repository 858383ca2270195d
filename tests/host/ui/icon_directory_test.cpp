// Which images of an icon file become the window's big and small icons.
#include "ui/icon_directory.h"

#include <gtest/gtest.h>

using namespace onesetup;

namespace {

// One image of a test icon. The width also serves as the height, and a width of 0 stands for 256.
// The data is a short tag rather than a real picture, so a test can tell by it which image was
// taken.
struct Entry {
    uint8_t width, colours;
    std::string data;
};

// An icon file whose images hold `data` bytes each, laid out after the directory.
std::string iconFile(const std::vector<Entry>& entries, uint16_t type = 1) {
    // The six header bytes are three little-endian words: reserved, type and number of images.
    // Only the low byte of the last two is filled, which is enough for these small files.
    std::string f = {0, 0, static_cast<char>(type), 0, static_cast<char>(entries.size()), 0};
    // Image data begins after the header and one 16-byte record per entry, so with two entries the
    // first image lies at 6 + 32 = 38.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
    std::string images;
    for (const Entry& e : entries) {
        uint32_t size = static_cast<uint32_t>(e.data.size());
        char d[16] = {static_cast<char>(e.width), static_cast<char>(e.width), static_cast<char>(e.colours), 0, 1, 0, 32, 0};
        for (int i = 0; i < 4; ++i) {
            // Size and offset are little-endian at bytes 8 and 12 of the record. The offset counts
            // the images gathered so far, so this must run before the entry's own data is
            // appended.
            d[8 + i] = static_cast<char>(size >> (8 * i));
            d[12 + i] = static_cast<char>((offset + images.size()) >> (8 * i));
        }
        f.append(d, 16);
        images += e.data;
    }
    return f + images;
}

ByteString bytesOf(const std::string& s) { return ByteString::copyOf(s.data(), s.size()); }

// The word "none" keeps a missing choice apart from an image that was chosen but has no bytes.
std::string chosen(const std::optional<IconImage>& i) { return i ? i->data.toString() : "none"; }

// The big icon is the first 32 wide entry with a colour count of at least 16, the small one the
// first 16 wide. Each falls back to the last entry by itself: with only a 16 wide "a" before a 64
// wide "b", small is "a" and big is "b". A count byte of 0 means 256 colours or more and fails the
// test as a plain 0.
TEST(IconDirectory, ChoosesByWidthAndColourCountElseTheLastEntry) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string big, small;
    } cases[] = {
        {"32 and 16 of 16 colours", {{48, 16, "a"}, {32, 16, "b"}, {16, 16, "c"}}, "b", "c"},
        {"first qualifying wins", {{32, 16, "a"}, {32, 255, "b"}, {16, 255, "c"}, {16, 16, "d"}}, "a", "c"},
        {"all 48 wide", {{48, 16, "a"}, {48, 16, "b"}}, "b", "b"},
        {"256 colours or more never qualify", {{32, 0, "a"}, {16, 0, "b"}, {48, 0, "c"}}, "c", "c"},
        {"fewer than 16 colours do not qualify", {{32, 2, "a"}, {16, 15, "b"}, {24, 16, "c"}}, "c", "c"},
        {"only a small one", {{16, 16, "a"}, {64, 16, "b"}}, "b", "a"},
        {"single entry", {{0, 0, "a"}}, "a", "a"},
    };
    for (const Case& c : cases) {
        WindowIconChoice choice = chooseWindowIcons(bytesOf(iconFile(c.entries)));
        EXPECT_EQ(chosen(choice.big), c.big) << c.what;
        EXPECT_EQ(chosen(choice.small), c.small) << c.what;
    }
}

TEST(IconDirectory, EachImageKeepsItsOwnSize) {
    // Type 2, the cursor type, is read like type 1, while the next test expects type 3 to be
    // refused.
    auto images = readIconDirectory(bytesOf(iconFile({{0, 0, "x"}, {48, 16, "y"}}, 2)));
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ((*images)[0].width, 256) << "a width byte of 0 means 256";
    EXPECT_EQ((*images)[1].width, 48);
    EXPECT_EQ((*images)[1].height, 48);
}

TEST(IconDirectory, BytesThatAreNoIconFileGiveNoChoice) {
    // The good file has 6 + 16 + 1 = 23 bytes, so the cuts below end one byte short of the header
    // (5) and one short of the directory (21).
    std::string good = iconFile({{32, 16, "a"}});
    std::string wrongType = good, reserved = good, noImages = good;
    wrongType[2] = 3;
    reserved[1] = 1;
    noImages[4] = 0;
    std::string bmp = "BM" + good.substr(2);
    for (const std::string& bad : {std::string(), good.substr(0, 5), good.substr(0, 21), wrongType, reserved,
                                   noImages, bmp}) {
        WindowIconChoice choice = chooseWindowIcons(bytesOf(bad));
        EXPECT_FALSE(choice.big || choice.small) << bad.size();
    }
}

TEST(IconDirectory, ImagesOutsideTheFileHaveNoBytes) {
    std::string f = iconFile({{32, 16, "abcd"}, {16, 16, "ef"}});
    // The second image starts at 42 and needs two bytes, but the file now ends at 43. It must come
    // back empty, not as the one byte that is left.
    f.resize(f.size() - 1);  // the last image is cut short
    auto images = readIconDirectory(bytesOf(f));
    ASSERT_TRUE(images);
    EXPECT_EQ((*images)[0].data.toString(), "abcd");
    EXPECT_TRUE((*images)[1].data.empty());

    std::string huge = iconFile({{32, 16, "ab"}});
    // The record starts at file byte 6 and its offset field at byte 12 of the record. The offset
    // becomes 0xFFFFFFFF, and adding the size of 2 in 32 bits would wrap to 1, which looks like it
    // lies inside the file.
    for (int i = 12; i < 16; ++i) huge[6 + i] = '\xFF';  // offset far beyond the end
    EXPECT_TRUE((*readIconDirectory(bytesOf(huge)))[0].data.empty());
}

// The wanted widths are 32 and 16 times dpi / 96, and on a tie the larger image wins. At 120 DPI
// they are 40 and 20: 40 is 8 away from both 32 and 48, giving 48, while 20 is nearer to 16. Here
// a colour count of 0 does count, unlike at 96 DPI.
TEST(IconDirectory, AHighDpiWindowTakesTheImageNearestItsScaledSizes) {
    const std::vector<Entry> sizes = {{16, 0, "16"}, {32, 0, "32"}, {48, 0, "48"}, {64, 0, "64"}, {0, 0, "256"}};
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        int32_t dpi;
        std::string big, small;
    } cases[] = {
        {"150 % wants 48 and 24", sizes, 144, "48", "32"},  // 24 lies as near 16 as 32: the larger
        {"200 % wants 64 and 32", sizes, 192, "64", "32"},
        {"125 % wants 40 and 20", sizes, 120, "48", "16"},
        {"300 % wants 96 and 48", sizes, 288, "64", "48"},
        {"only small ones", {{16, 16, "a"}, {32, 16, "b"}}, 192, "b", "b"},
        {"the first of equals", {{48, 0, "a"}, {48, 0, "b"}}, 144, "a", "a"},
        {"fewer than 16 colours never count", {{48, 2, "a"}, {16, 16, "b"}, {32, 8, "c"}}, 144, "b", "b"},
        {"none counts: the last", {{48, 2, "a"}, {32, 8, "c"}}, 144, "c", "c"},
        // At 96 DPI the rule is today's, 256-colour entries and all.
        {"96 DPI is today's choice", {{32, 0, "a"}, {16, 0, "b"}, {48, 0, "c"}}, 96, "c", "c"},
    };
    for (const Case& c : cases) {
        WindowIconChoice choice = chooseWindowIconsAt(bytesOf(iconFile(c.entries)), c.dpi);
        EXPECT_EQ(chosen(choice.big), c.big) << c.what;
        EXPECT_EQ(chosen(choice.small), c.small) << c.what;
    }
    EXPECT_FALSE(chooseWindowIconsAt(bytesOf("no icon at all"), 144).big);
}

} // namespace
