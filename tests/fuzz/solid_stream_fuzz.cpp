// The solid stream's reader through the whole extraction: no crash, no
// sanitizer report, a result of 1, 0 or -1 with events between 0 and 100,
// and nothing created or replaced outside the target folder, whatever the
// stream holds.
//
// The first byte chooses how the rest becomes the archive file, so that
// the hostile cases reach past the index: 0, the rest as a ZIP wrapped
// into a sound stream (the ZIP's own headers, names and sizes are the
// fuzzer's); 1, the same cut short where the next four bytes say; 2, the
// same with one byte of the frame changed there (a size or a checksum that
// lies); 3, the rest wrapped with the first index, which held the whole
// central directory; anything else, the rest as the archive file itself.
#include "archive/archive_extractor.h"
#include "archive/solid_archive.h"

#include "archive_fuzz_scratch.h"

#include <zstd.h>

#include <string>
#include <vector>

using namespace onesetup;

namespace {

using fuzz::scratch;

void le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string frameOf(const std::string& bytes) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), bytes.data(), bytes.size());
    ZSTD_freeCCtx(c);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

uint32_t readLe(const std::string& s, std::size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The index pack writes for these bytes (version 2: each central record's
// external attributes) or the first one (version 1: the whole directory),
// then their frame.
std::string wrap(const std::string& zip, uint16_t version) {
    uint32_t count = 0;
    std::string directory, attributes;
    const std::size_t n = zip.size();
    if (n >= 22 && readLe(zip, n - 22, 4) == 0x06054B50) {
        count = readLe(zip, n - 12, 2);
        const uint32_t size = readLe(zip, n - 10, 4), at = readLe(zip, n - 6, 4);
        if (static_cast<uint64_t>(at) + size <= n) directory = zip.substr(at, size);
        for (std::size_t r = 0; attributes.size() < 4 * count && r + 46 <= directory.size();
             r += 46 + readLe(directory, r + 28, 2) + readLe(directory, r + 30, 2) + readLe(directory, r + 32, 2))
            le32(attributes, readLe(directory, r + 38, 4));
    }
    const std::string& held = version == 1 ? directory : attributes;
    const std::string packed = frameOf(held);
    std::string v;
    le32(v, kSolidIndexMagic);
    le32(v, static_cast<uint32_t>(16 + packed.size()));
    v += "OSSA";
    v += static_cast<char>(version);
    v += std::string("\x00\x00\x00", 3);
    le32(v, count);
    le32(v, static_cast<uint32_t>(held.size()));
    return v + packed + frameOf(zip);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > (1u << 20)) return 0;
    const uint8_t mode = data[0];
    const uint32_t at = data[1] | data[2] << 8 | data[3] << 16 | static_cast<uint32_t>(data[4]) << 24;
    const std::string rest(reinterpret_cast<const char*>(data + 5), size - 5);
    std::string value = mode <= 3 ? wrap(rest, mode == 3 ? 1 : kSolidIndexVersion) : rest;
    if (mode == 1 && !value.empty()) value.resize(at % value.size());
    if (mode == 2 && !value.empty()) value[at % value.size()] ^= static_cast<char>(1 + (at >> 24) % 255);

    const fuzz::ArchiveScratch& s = scratch();
    s.write("in.bin", reinterpret_cast<const uint8_t*>(value.data()), value.size());
    fuzz::ArchiveScratch::CurrentFolder inBase(s, "base");
    std::vector<int32_t> percents;
    ProgressEvent event;
    event.handler = [&percents](int32_t percent) -> std::optional<int32_t> {
        percents.push_back(percent);
        return std::nullopt;
    };
    HostFileSystem fs;
    ArchiveExtractor extractor(fs, event, ArchiveKind::solid);
    const int32_t result = resultCode(extractor.extractToFolder(s.path("in.bin"), s.path("target")));
    check(result == 1 || result == 0 || result == -1);
    check(!percents.empty());
    for (int32_t p : percents) check(p >= 0 && p <= 100);
    if (result == 1 && percents.size() > 1) check(percents.back() == 100);
    s.checkAndClear({"in.bin", "base", "target"});
    return 0;
}
