#include "archive/archive_beside_file.h"

#include <algorithm>
#include <cstring>

namespace onesetup {

FileHandle ArchiveBesideFile::openForReading(const Text& path) {
    return isArchive(path) ? FileHandle{kArchiveHandle} : files_.openForReading(path);
}

int64_t ArchiveBesideFile::fileSize(FileHandle file) {
    return isArchive(file) ? bytes_.size() : files_.fileSize(file);
}

int32_t ArchiveBesideFile::readAt(FileHandle file, int64_t offset, void* buffer, int32_t n) {
    if (!isArchive(file)) return files_.readAt(file, offset, buffer, n);
    if (offset < 0 || n < 0) return -1;
    if (offset >= bytes_.size()) return 0;
    const int32_t k = static_cast<int32_t>(std::min<int64_t>(n, bytes_.size() - offset));
    std::memcpy(buffer, bytes_.data() + offset, static_cast<std::size_t>(k));
    return k;
}

void ArchiveBesideFile::closeFile(FileHandle file) {
    if (!isArchive(file)) files_.closeFile(file);
}

} // namespace onesetup
