// The solid stream when it is not what pack writes: cut short, lying about
// its size, with a window the installer's memory cannot take, or an index
// that does not match the archive it stands for. Each run ends with 0, and
// nothing is written past the point the damage shows.
#include "archive/archive_extractor.h"
#include "archive/solid_archive.h"

#include "archive_test_support.h"
#include "solid_builder.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <functional>

namespace onesetup::test {
namespace {

using Events = std::vector<int32_t>;

std::string noise(std::size_t n, uint32_t seed) {
    std::string s;
    for (uint32_t x = seed; s.size() < n; x = x * 1103515245u + 12345u) s += static_cast<char>(x >> 24);
    return s;
}

// A folder, a small file, a large file of several blocks, a last file.
std::vector<ZipItem> sample() {
    return {folderItem("d/"), fileItem("d/a.txt", "alpha"), fileItem("d/big.bin", noise(400000, 7)),
            fileItem("z.txt", "last")};
}

// Where the archive frame starts in a solid value.
std::size_t frameStart(const std::string& v) {
    return 8 + (static_cast<unsigned char>(v[4]) | static_cast<unsigned char>(v[5]) << 8 |
                static_cast<unsigned char>(v[6]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(v[7])) << 24);
}

struct SolidRun {
    int32_t result;
    Events events;
    std::vector<std::string> tree;
    std::string why;
};

SolidRun extractSolid(Scratch& scratch, const std::string& value, const std::string& target) {
    RecordingFileSystem fs;
    EventLog log;
    ArchiveExtractor extractor(fs, log.event(), ArchiveKind::solid);
    ExtractionFailure failure;
    const int32_t r = resultCode(extractor.extractToFolder(scratch.put(target + ".bin", value), scratch.path(target), &failure));
    return {r, log.percents, listTree(scratch.linux(target)), failure.why};
}

TEST(SolidArchiveTest, ASoundStreamExtractsWholeAndOpensWithStandardTools) {
    Scratch scratch;
    const std::string zip = buildZip(sample());
    const SolidRun run = extractSolid(scratch, wrapSolid(zip), "ok");
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.events, (Events{0, 25, 50, 75, 100}));
    EXPECT_EQ(run.tree, (std::vector<std::string>{"d", "d/a.txt", "d/big.bin", "z.txt"}));
    EXPECT_EQ(readLinuxFile(scratch.linux("ok/d/big.bin")), noise(400000, 7));
    // zstd passes over the index, a skippable frame, and gives the ZIP.
    scratch.put("ok.zst", wrapSolid(zip));
    const std::string command = "zstd -q -d -c '" + scratch.linux("ok.zst") + "' > '" + scratch.linux("back.zip") +
                                "' && unzip -qq -t '" + scratch.linux("back.zip") + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readLinuxFile(scratch.linux("back.zip")), zip);
}

TEST(SolidArchiveTest, HostileStreamsFailTheRunWithNothingPastTheDamage) {
    Scratch scratch;
    const std::string zip = buildZip(sample());
    const std::string sound = wrapSolid(zip);
    const std::size_t frame = frameStart(sound);
    // A file whose data the damage cuts is left as far as it came, as a ZIP
    // entry that fails to inflate is. zstd finds a wrong size or checksum
    // when it decodes the last block, which here holds the large file's end.
    const std::vector<std::string> none, upToBig = {"d", "d/a.txt", "d/big.bin"},
                                         all = {"d", "d/a.txt", "d/big.bin", "z.txt"};
    const Events failInBig = {0, 25, 100};
    const std::string otherZip = buildZip({fileItem("elsewhere.txt", "x")});
    // A frame that names a size other than its content's: its blocks are
    // those of a sound frame, its header that of a longer or shorter one.
    const auto withHeaderOf = [&](const std::string& other) {
        const std::string ours = zstdFrame(zip), theirs = zstdFrame(other);
        // The magic, the descriptor and the size's lowest byte, in which these
        // sizes differ.
        const std::size_t header = 6;
        return sound.substr(0, frame) + theirs.substr(0, header) + ours.substr(header);
    };
    // A first entry that fills zstd's first block of 128 KiB exactly, so
    // that a cut after that block falls between two entries.
    const std::string blockZip = buildZip({fileItem("a.bin", noise(131072 - 30 - 5, 9)), fileItem("b.txt", "b")});
    const auto cutAfterFirstBlock = [&] {
        const std::string v = wrapSolid(blockZip);
        const std::size_t at = frameStart(v);
        const unsigned char fhd = static_cast<unsigned char>(v[at + 4]);
        const bool single = fhd & 0x20;
        const std::size_t fcs[] = {single ? 1u : 0u, 2, 4, 8}, dict[] = {0, 1, 2, 4};
        const std::size_t header = 5 + (single ? 0 : 1) + dict[fhd & 3] + fcs[fhd >> 6];
        const std::size_t b = at + header;
        const uint32_t block = static_cast<unsigned char>(v[b]) | static_cast<unsigned char>(v[b + 1]) << 8 |
                               static_cast<unsigned char>(v[b + 2]) << 16;
        const uint32_t type = (block >> 1) & 3, size = block >> 3;
        return v.substr(0, b + 3 + (type == 1 ? 1 : size));
    };
    struct Case {
        const char* what;
        std::function<std::string()> value;
        Events events;
        std::vector<std::string> tree;
        int32_t result = 0;
    } cases[] = {
        {"cut between two entries", cutAfterFirstBlock, {0, 100}, {"a.bin"}},
        {"cut inside the index", [&] { return sound.substr(0, frame - 3); }, {0}, none},
        {"cut at the frame's start", [&] { return sound.substr(0, frame); }, {0}, none},
        {"cut inside the large file", [&] { return sound.substr(0, frame + 2000); }, failInBig, upToBig},
        {"cut before the checksum", [&] { return sound.substr(0, sound.size() - 4); }, {0, 25, 50, 75, 100}, all},
        {"a checksum that differs", [&] { std::string v = sound; v.back() ^= 1; return v; }, failInBig, upToBig},
        {"bytes after the frame", [&] { return sound + "x"; }, {0, 25, 50, 75, 100}, all},
        {"a second frame after it", [&] { return sound + zstdFrame("more"); }, {0, 25, 50, 75, 100}, all},
        {"a frame that names no size",
         [&] { return sound.substr(0, frame) + zstdFrame(zip, {3, 24, true, false}); }, {0}, none},
        {"a frame without a checksum",
         [&] { return sound.substr(0, frame) + zstdFrame(zip, {3, 24, false, true}); }, {0}, none},
        {"a frame that names a larger size", [&] { return withHeaderOf(zip + std::string(100, '\0')); }, failInBig,
         upToBig},
        {"a frame that names a smaller size", [&] { return withHeaderOf(zip.substr(0, zip.size() - 10)); }, failInBig,
         upToBig},
        {"a window past 16 MiB",
         [&] { return wrapSolid(buildZip({fileItem("z.bin", std::string(17u << 20, 'z'))}), {1, 25, true, true}); },
         {0}, none},
        // Its one record disagrees with the first local header: the list
        // ends there, as a ZIP's does.
        {"an index of another archive",
         [&] { return wrapSolid(otherZip).substr(0, frameStart(wrapSolid(otherZip))) + sound.substr(frame); }, {100},
         none, 1},
        {"index version 2", [&] { std::string v = sound; v[12] = 2; return v; }, {0}, none},
        {"no index at all", [&] { return zstdFrame(zip); }, {0}, none},
        {"a ZIP instead of the stream", [&] { return zip; }, {0}, none},
    };
    int run = 0;
    for (const Case& c : cases) {
        const SolidRun got = extractSolid(scratch, c.value(), "h" + std::to_string(run++));
        EXPECT_EQ(got.result, c.result) << c.what;
        EXPECT_EQ(got.events, c.events) << c.what;
        EXPECT_EQ(got.tree, c.tree) << c.what;
        if (c.result == 0) EXPECT_FALSE(got.why.empty()) << c.what;
    }
}

} // namespace
} // namespace onesetup::test
