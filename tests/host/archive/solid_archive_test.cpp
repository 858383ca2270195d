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
        // It counts one entry where four come, and gives it a file's
        // attributes: the folder entry cannot be made as a file.
        {"an index of another archive",
         [&] { return wrapSolid(otherZip).substr(0, frameStart(wrapSolid(otherZip))) + sound.substr(frame); }, {100},
         none},
        // After the four entries, the ZIP's central directory stands where
        // a fifth local header must.
        {"an index that counts an entry more",
         [&] {
             std::vector<ZipItem> items = sample();
             items.push_back(fileItem("more.txt", "more"));
             const std::string other = wrapSolid(buildZip(items));
             return other.substr(0, frameStart(other)) + sound.substr(frame);
         },
         {0, 20, 40, 60, 100}, all},
        // The attributes a folder was made with are not those its central
        // record gives.
        {"an index whose attributes differ",
         [&] {
             std::vector<ZipItem> items = sample();
             items[0].external = kUnixFile644 | 0x10;
             const std::string other = wrapSolid(buildZip(items));
             return other.substr(0, frameStart(other)) + sound.substr(frame);
         },
         {0, 25, 50, 75, 100}, all},
        // Refused as a central record that breaks the stored-only rule is:
        // installing nothing would be reported as success.
        {"a deflated entry", [&] { return wrapSolid(buildZip({fileItem("a.txt", "alpha alpha alpha", 8)})); }, {100},
         none},
        {"index version 3", [&] { std::string v = sound; v[12] = 3; return v; }, {0}, none},
        {"no index at all", [&] { return zstdFrame(zip); }, {0}, none},
        {"a ZIP instead of the stream", [&] { return zip; }, {0}, none},
    };
    int run = 0;
    for (const Case& c : cases) {
        const SolidRun got = extractSolid(scratch, c.value(), "h" + std::to_string(run++));
        EXPECT_EQ(got.result, c.result) << c.what;
        EXPECT_EQ(got.events, c.events) << c.what;
        EXPECT_EQ(got.tree, c.tree) << c.what;
        if (c.result == 0) {
            EXPECT_FALSE(got.why.empty()) << c.what;
        }
    }
}

// What a person is told names the stream's fault, also where the fault
// keeps the stream from giving its first bytes.
TEST(SolidArchiveTest, AFailedRunSaysWhatIsWrongWithTheStream) {
    Scratch scratch;
    const std::string text = buildZip({fileItem("a.txt", std::string(300000, 'a')), fileItem("b.txt", "b")});
    const std::string sound = wrapSolid(text);
    const std::size_t frame = frameStart(sound);
    // The first block's header, after a frame header of 9 bytes: the magic,
    // the descriptor (a single segment, no dictionary) and a 4-byte size.
    ASSERT_EQ(static_cast<unsigned char>(sound[frame + 4]) & 0xE3, 0xA0);
    const std::size_t block = frame + 9;
    struct Case {
        const char* what;
        std::string value;
        const char* why;
    } cases[] = {
        {"cut inside the first block", sound.substr(0, block + 10), "the stream ends early"},
        {"a first block of the reserved type",
         [&] { std::string v = sound; v[block] = static_cast<char>(v[block] | 0x06); return v; }(),
         "the stream cannot be decoded"},
        {"a checksum that differs", [&] { std::string v = sound; v.back() ^= 1; return v; }(),
         "the stream fails its checksum"},
        {"a deflated entry", wrapSolid(buildZip({fileItem("a.txt", "alpha alpha alpha", 8)})), "is not stored"},
        {"a central record that differs",
         [&] {
             std::vector<ZipItem> items = {fileItem("a.txt", std::string(300000, 'a')), fileItem("b.txt", "b")};
             items[1].offsetShift = 1;
             return wrapSolid(buildZip(items));
         }(),
         "central directory differs"},
        {"index version 3", [&] { std::string v = sound; v[12] = 3; return v; }(), "index is of a version this build does not read"},
        // A sound stream too short for a local header is no damage.
        {"an empty ZIP", wrapSolid(buildZip({})), "the file does not begin with a named ZIP entry"},
    };
    int run = 0;
    for (const Case& c : cases) {
        const SolidRun got = extractSolid(scratch, c.value, "w" + std::to_string(run++));
        EXPECT_EQ(got.result, 0) << c.what;
        EXPECT_NE(got.why.find(c.why), std::string::npos) << c.what << ": " << got.why;
    }
}

// An installer made with the first index, which held the whole central
// directory, still extracts: the attributes come from that directory.
TEST(SolidArchiveTest, AVersionOneIndexStillReads) {
    Scratch scratch;
    std::vector<ZipItem> items = sample();
    items[1].external = kUnixFile644 | 0x02;  // hidden
    const SolidRun run = extractSolid(scratch, wrapSolid(buildZip(items), {}, 1), "v1");
    EXPECT_EQ(run.result, 1) << run.why;
    EXPECT_EQ(run.events, (Events{0, 25, 50, 75, 100}));
    EXPECT_EQ(run.tree, (std::vector<std::string>{"d", "d/a.txt", "d/big.bin", "z.txt"}));
}

} // namespace
} // namespace onesetup::test
