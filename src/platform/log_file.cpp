#include "platform/log_file.h"

namespace onesetup {

LogPlace logPlace(uint32_t folderAttributes, uint32_t fileAttributes) {
    if (folderAttributes == kNoSuchFile || !(folderAttributes & kFileAttributeDirectory) ||
        (folderAttributes & kFileAttributeReparsePoint))
        return LogPlace::refused;
    if (fileAttributes == kNoSuchFile) return LogPlace::newFile;
    if (fileAttributes & (kFileAttributeReparsePoint | kFileAttributeDirectory)) return LogPlace::refused;
    return LogPlace::replacedFile;
}

} // namespace onesetup
