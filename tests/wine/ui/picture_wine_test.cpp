// The cover decoders as the installer is built for Windows, on libpng and
// libjpeg configured for reading only, against the same decoders on this
// machine's full libraries: every picture, damaged ones included, decodes to
// the same pixels on both or fails on both.
#include "picture_fixtures.h"
#include "wine_session.h"

#include "ui/picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace onesetup;
namespace fs = std::filesystem;

namespace {

using test::JpegCoding;
using test::PngOptions;

uint32_t pattern(int x, int y) { return static_cast<uint32_t>((x * 37 + y * 11) << 16 | (x * y * 5) << 8 | (y * 29)) & 0xFFFFFFu; }

void put32be(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

// The PNG with one more chunk right after its header; `crcOffset` spoils
// the chunk's checksum.
std::string withChunk(const std::string& png, const std::string& type, const std::string& data, uint32_t crcOffset = 0) {
    std::string chunk;
    put32be(chunk, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    chunk += body;
    put32be(chunk, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))) +
                       crcOffset);
    const std::size_t afterHeader = 8 + 4 + 4 + 13 + 4;
    return png.substr(0, afterHeader) + chunk + png.substr(afterHeader);
}

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
}

struct Case {
    std::string name;
    std::string bytes;
};

std::vector<Case> pictures() {
    const std::string rgb = test::pngFile(40, 30, pattern);
    const std::string jpeg = test::jpegFile(40, 30, pattern);
    std::vector<Case> cases = {
        {"png rgb", rgb},
        {"png interlaced", test::pngFile(40, 30, pattern, PngOptions{2, 8, true, {}, {}})},
        {"png rgba", test::pngFile(9, 7, [](int x, int y) { return pattern(x, y) | static_cast<uint32_t>(x * 28) << 24; },
                                   PngOptions{6, 8, false, {}, {}})},
        {"png grey 16-bit", test::pngFile(9, 7, [](int x, int y) { return static_cast<uint32_t>(x * 7000 + y * 900); },
                                          PngOptions{0, 16, false, {}, {}})},
        {"png grey 2-bit", test::pngFile(9, 7, [](int x, int y) { return static_cast<uint32_t>((x + y) % 4); },
                                         PngOptions{0, 2, false, {}, {}})},
        {"png grey with alpha", test::pngFile(9, 7, [](int x, int y) { return static_cast<uint32_t>(x * 20) << 24 | y * 30; },
                                              PngOptions{4, 8, false, {}, {}})},
        {"png paletted with transparency",
         test::pngFile(9, 7, [](int x, int y) { return static_cast<uint32_t>((x + y) % 3); },
                       PngOptions{3, 8, true, {0xFF0000, 0x00FF00, 0x0000FF}, {0, 128}})},
        {"png with gamma, sRGB, text and a private chunk",
         withChunk(withChunk(withChunk(withChunk(rgb, "gAMA", std::string("\0\0\xB1\x8F", 4)), "sRGB", std::string(1, '\0')),
                             "tEXt", std::string("Title\0cover", 11)),
                   "prIv", "private")},
        {"png with a damaged ancillary chunk", withChunk(rgb, "tEXt", std::string("Title\0cover", 11), 1)},
        {"png with an unknown critical chunk", withChunk(rgb, "CRIT", "data")},
        {"png with a damaged image chunk", flipped(rgb, rgb.size() - 20)},
        {"png cut short", rgb.substr(0, rgb.size() / 2)},
        {"jpeg colour", jpeg},
        {"jpeg grey", test::jpegFile(40, 30, [](int x, int y) { return static_cast<uint32_t>(x * 6 + y); }, true)},
        {"jpeg progressive", test::jpegFile(40, 30, pattern, false, JpegCoding::progressive)},
        {"jpeg arithmetic", test::jpegFile(40, 30, pattern, false, JpegCoding::arithmetic)},
        {"jpeg damaged", flipped(jpeg, jpeg.size() / 2)},
        {"jpeg cut short", jpeg.substr(0, jpeg.size() / 2)},
    };
    for (const auto& seed : fs::directory_iterator(fs::path(ONESETUP_SOURCE_DIR) / "tests/fuzz/picture-seeds"))
        cases.push_back({"seed " + seed.path().filename().string(), wine::readFile(seed.path().string())});
    return cases;
}

// The line the probe prints for a decoding.
std::string described(const std::optional<Picture>& p) {
    if (!p) return "none";
    std::string out = std::to_string(p->width) + " " + std::to_string(p->height) + " " + std::to_string(p->keptWidth) +
                      " " + std::to_string(p->keptHeight) + " ";
    char hex[9];
    for (uint32_t pixel : p->pixels) {
        std::snprintf(hex, sizeof hex, "%08x", pixel);
        out += hex;
    }
    return out;
}

class CoverDecodersOnWindows : public ::testing::TestWithParam<const char*> {};

TEST_P(CoverDecodersOnWindows, DecodeEveryPictureAsTheFullLibrariesDo) {
    std::string why;
    if (!wine::available(&why)) GTEST_SKIP() << why;
    const std::string arch = GetParam();
    if (arch == "x86" && !wine::canRun32Bit()) GTEST_SKIP() << "32-bit Windows programs cannot run here";
    const fs::path dir = fs::path(ONESETUP_WINE_WORK) / ("pictures-" + arch);
    fs::remove_all(dir);
    fs::create_directories(dir);

    // A kept part smaller than most pictures, so that cutting is compared too.
    const int keepWidth = 32, keepHeight = 24;
    const std::vector<Case> cases = pictures();
    std::vector<std::string> args = {std::to_string(keepWidth), std::to_string(keepHeight)};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path file = dir / (std::to_string(i) + ".picture");
        std::ofstream(file, std::ios::binary) << cases[i].bytes;
        args.push_back(wine::windowsPath(file.string()));
    }
    const wine::Report r = wine::run(std::string(ONESETUP_BIN_DIR) + "/windows-" + arch + "/picture_probe.exe", args);
    const std::vector<std::string> decoded = r.all("decoded");
    ASSERT_EQ(decoded.size(), cases.size()) << r.raw;
    int pictures = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::optional<Picture> here = decodePortablePicture(ByteString::adopt(cases[i].bytes), keepWidth, keepHeight);
        pictures += here.has_value();
        EXPECT_EQ(decoded[i], std::to_string(i) + " " + described(here)) << cases[i].name;
    }
    EXPECT_GE(pictures, 10) << "most cases are pictures, so that pixels are compared and not only refusals";
}

INSTANTIATE_TEST_SUITE_P(Arch, CoverDecodersOnWindows, ::testing::Values("x64", "x86"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
