// Arbitrary archive bytes through the whole extraction into a scratch
// folder: no crash, no sanitizer report, a result of 1, 0 or -1 with events
// between 0 and 100 that end in one final report, and nothing created or
// replaced outside the target folder.
#include "archive/archive_extractor.h"

#include "archive_fuzz_scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace onesetup;

namespace {

using fuzz::scratch;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const fuzz::ArchiveScratch& s = scratch();
    s.write("in.zip", data, size);
    // Anything joined onto the current folder by mistake lands in base.
    fuzz::ArchiveScratch::CurrentFolder inBase(s, "base");

    std::vector<int32_t> percents;
    ProgressEvent event;
    event.handler = [&percents](int32_t percent) -> std::optional<int32_t> {
        percents.push_back(percent);
        return std::nullopt;
    };
    HostFileSystem fs;
    ArchiveExtractor extractor(fs, event);
    const int32_t result = resultCode(extractor.extractToFolder(s.path("in.zip"), s.path("target")));

    check(result == 1 || result == 0 || result == -1);
    check(!percents.empty());
    for (int32_t p : percents) check(p >= 0 && p <= 100);
    // The run always ends with its closing report; a failure or the end of
    // a non-empty list shows 100.
    if (result == 1 && percents.size() > 1) check(percents.back() == 100);
    s.checkAndClear({"in.zip", "base", "target"});
    return 0;
}
