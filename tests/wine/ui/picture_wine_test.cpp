// The cover decoders as the installer is built for Windows, on libpng and
// libjpeg configured for reading only, against the same decoders on this
// machine's full libraries: every picture, damaged ones included, decodes to
// the same pixels on both or fails on both, and hostile ones (the fuzz seeds
// among them) cost the Windows build no more memory than a small picture.
#include "picture_fixtures.h"
#include "wine_session.h"

#include "ui/picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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

// `size` zero bytes as a zlib stream: a few kilobytes that inflate to
// whatever a decoder is willing to allocate.
std::string deflatedZeros(std::size_t size) {
    z_stream z{};
    deflateInit(&z, 9);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    for (std::size_t left = size;;) {
        const std::size_t piece = std::min(left, zeros.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(piece);
        left -= piece;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            rc = deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        if (rc == Z_STREAM_END || left == 0) break;
    }
    deflateEnd(&z);
    return out;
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
        {"png with compressed text beyond the decoder's memory",
         withChunk(rgb, "zTXt", std::string("Comment\0\0", 9) + deflatedZeros(std::size_t{80} << 20))},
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
    ONESETUP_REQUIRE_WINE();
    const std::string arch = GetParam();
    if (arch == "x86" && !wine::canRun32Bit()) ONESETUP_CANNOT_RUN("32-bit Windows programs cannot run here");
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
    // The read-only builds keep the chunk and side limits: a file that claims
    // a chunk of gigabytes is refused before anything is sized from it, and
    // all the decodings together cost a fraction of what one decoder may
    // ever allocate (Wine's own share, large under the x86 emulation, aside).
    const std::string before = r.first("private-before"), peak = r.first("peak-private");
    ASSERT_FALSE(before.empty() || peak.empty()) << r.raw;
    EXPECT_LT(std::stoull(peak) - std::stoull(before), static_cast<unsigned long long>(kDecoderMemoryLimit) / 4)
        << r.raw;
}

INSTANTIATE_TEST_SUITE_P(Arch, CoverDecodersOnWindows, ::testing::Values("x64", "x86"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
