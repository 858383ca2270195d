// Arbitrary archive bytes through the ZIP reader: every entry described,
// walked forwards and back, and extracted into a scratch folder. No crash,
// no sanitizer report, names that stay within their buffer, nothing written
// outside the scratch folders.
#include "archive/zip_reader.h"

#include "archive_fuzz_scratch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace onesetup;

namespace {

using fuzz::scratch;

// Every entry described and extracted, then some again in reverse.
void readEverything(const fuzz::ArchiveScratch& s) {
    HostFileSystem fs;
    ZipOpenResult opened = openZipReader(fs, s.path("in.zip"));
    if (!opened.reader) {
        check(opened.code == kZipOpenFailed);
        return;
    }
    ZipReader* r = opened.reader.get();
    ZipEntryResult count = getZipEntry(r, -1);
    check(count.code == kZipOk && count.entry.index >= 0);
    const int32_t n = count.entry.index < 64 ? count.entry.index : 64;
    for (int32_t i = 0; i < n; ++i) {
        ZipEntryResult e = getZipEntry(r, i);
        if (e.code != kZipOk) continue;
        check(e.entry.index == i && e.entry.name.length() <= kZipNameLimit);
        const int32_t code = extractZipEntry(r, i, s.path("out/" + std::to_string(i)));
        check(code == kZipOk || code == kZipOpenFailed || code == kZipDataFailed || code == kZipBadHeader ||
              code == kZipExtraFailed);
    }
    for (int32_t i = n - 1; i >= 0; i -= 3) getZipEntry(r, i);
    check(getZipEntry(r, count.entry.index).code == kZipBadArgument);
    closeZipReader(std::move(opened.reader));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const fuzz::ArchiveScratch& s = scratch();
    s.write("in.zip", data, size);
    std::filesystem::create_directories(s.linux("out"));
    {
        // Directory entries and relative output paths make folders below
        // the current folder.
        fuzz::ArchiveScratch::CurrentFolder inBase(s, "base");
        readEverything(s);
    }
    s.checkAndClear({"in.zip", "base", "out"});
    return 0;
}
