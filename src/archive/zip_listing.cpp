/*
 * Lists an in-memory ZIP by running the extraction's own reader over it. The bytes are presented
 * as a file system with one read-only file; the reader opens it, is asked for entries 0, 1, 2 and
 * so on, and each answer is cut down to name, folder flag and size. The first code other than
 * kZipOk ends the walk, so the end of the archive and an unreadable entry look alike in the
 * result.
 */
#include "archive/zip_listing.h"

#include "archive/zip_reader.h"

#include <algorithm>

namespace onesetup {

namespace {

// The archive as the one file of a file system that can only read it, so
// that the listing walks the entries with the very reader the extraction
// uses: a name, a folder or a size is never read two ways.
class ArchiveInMemory : public FileSystem {
public:
    // Only a reference is kept, so the bytes must outlive this object.
    explicit ArchiveInMemory(const ByteString& zip) : zip_(zip) {}

    static const char* path() { return "archive.zip"; }

    bool fileExists(const Text& p) override { return p.str() == path(); }
    bool pathExists(const Text& p) override { return fileExists(p); }
    bool isFile(const Text& p) override { return fileExists(p); }
    int writeFile(const Text&, std::initializer_list<ByteString>) override { return 0; }
    int deleteFile(const Text&) override { return 0; }
    bool createFolder(const Text&) override { return false; }
    bool setAttributes(const Text&, uint32_t) override { return false; }
    // An empty answer leaves the reader without a base folder.
    Text currentFolder() override { return Text(); }
    FileHandle openForReading(const Text& p) override { return fileExists(p) ? FileHandle{1} : FileHandle{}; }
    int64_t fileSize(FileHandle) override { return zip_.size(); }
    // Copies what is left when less than n remains: with 100 bytes, offset 90 and n 30 give 10.
    int32_t readAt(FileHandle, int64_t offset, void* buffer, int32_t n) override {
        if (offset < 0 || n < 0) return -1;
        if (offset >= zip_.size()) return 0;
        const int32_t k = static_cast<int32_t>(std::min<int64_t>(n, zip_.size() - offset));
        std::copy(zip_.data() + offset, zip_.data() + offset + k, static_cast<unsigned char*>(buffer));
        return k;
    }
    FileHandle createFile(const Text&, uint32_t) override { return {}; }
    bool writeAll(FileHandle, const void*, int32_t) override { return false; }
    bool isDiskFile(FileHandle) override { return false; }
    bool setFileTimes(FileHandle, FileTime, FileTime, FileTime) override { return false; }
    void closeFile(FileHandle) override {}
    // Refusal leaves the DOS times at 0, which the listing doesn't carry.
    bool dosDateTimeToFileTime(uint16_t, uint16_t, FileTime*) override { return false; }

private:
    const ByteString& zip_;
};

} // namespace

std::vector<ZipListing> listZipEntries(const ByteString& zip) {
    std::vector<ZipListing> entries;
    // Declared before the reader, which keeps a pointer to it, and so destroyed after it.
    ArchiveInMemory files(zip);
    ZipOpenResult opened = openZipReader(files, Text(ArchiveInMemory::path()));
    if (!opened.reader) return entries;
    for (int32_t i = 0;; ++i) {
        const ZipEntryResult got = getZipEntry(opened.reader.get(), i);
        if (got.code != kZipOk) break;
        ZipListing e;
        e.name = got.entry.name;
        e.folder = (got.entry.attributes & kAttributeDirectory) != 0;
        // Undoes the reader's signed storage: 3000000000 is held there as -1294967296.
        e.uncompressedSize = static_cast<uint32_t>(got.entry.uncompressedSize);
        entries.push_back(e);
    }
    closeZipReader(std::move(opened.reader));
    return entries;
}

} // namespace onesetup
