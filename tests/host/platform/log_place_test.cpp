#include "platform/log_file.h"

#include <gtest/gtest.h>

using namespace onesetup;

namespace {

// A log written as SYSTEM into a folder someone else names: a junction or
// a symbolic link at the folder or at the file would send the writes
// elsewhere, and an existing file would keep the permissions its maker
// gave it.
TEST(LogPlace, ALinkAtTheFolderOrTheFileIsRefusedAndAnExistingFileReplaced) {
    const uint32_t folder = kFileAttributeDirectory, file = 0x20 /* archive */, readOnly = 0x01;
    struct Case { const char* what; uint32_t folder, file; LogPlace place; } cases[] = {
        {"a new file", folder, kNoSuchFile, LogPlace::newFile},
        {"an existing file", folder, file, LogPlace::replacedFile},
        {"an existing read-only file", folder, file | readOnly, LogPlace::replacedFile},
        {"the folder is a junction", folder | kFileAttributeReparsePoint, kNoSuchFile, LogPlace::refused},
        {"the file is a symbolic link", folder, file | kFileAttributeReparsePoint, LogPlace::refused},
        {"a folder stands at the name", folder, kFileAttributeDirectory, LogPlace::refused},
        {"the folder is missing", kNoSuchFile, kNoSuchFile, LogPlace::refused},
        {"the folder is a file", file, kNoSuchFile, LogPlace::refused},
    };
    for (const Case& c : cases) EXPECT_EQ(logPlace(c.folder, c.file), c.place) << c.what;
}

} // namespace
