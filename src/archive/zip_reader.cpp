#include "archive/zip_reader.h"

#include "base/bytes.h"

#include "archive/archive_paths.h"
#include "archive/archive_stream.h"
#include "archive/entry_fields.h"

#include <minizip/unzip.h>

#include <cstring>
#include <limits>
#include <vector>

namespace onesetup {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kDataDescriptorFlag = 0x08;
constexpr uint32_t kMethodStored = 0;
constexpr uint32_t kMethodDeflated = 8;
constexpr uint32_t kNameBufferSize = kPathLimit;
// Inflated data goes to the file in pieces of this size: a large file is
// written in a quarter of the calls that minizip's 16 KiB input reads take.
constexpr unsigned kDataBufferSize = 65536;


} // namespace

struct ZipReader {
    FileSystem* fs = nullptr;
    ArchiveOpening opening;
    unzFile archive = nullptr;
    int32_t entryCount = 0;
    int32_t position = -1;  // minizip's current entry; -1 when unknown
    bool dataOpen = false;
    int32_t cachedIndex = -1;
    ZipEntry cached;
    Text baseFolder;  // ends in "\\"; empty when the current folder was unknown
    std::unique_ptr<unsigned char[]> dataBuffer{new unsigned char[kDataBufferSize]};
};

void ZipReaderCloser::operator()(ZipReader* reader) const {
    if (reader == nullptr) return;
    if (reader->dataOpen) unzCloseCurrentFile(reader->archive);
    if (reader->archive != nullptr) unzClose(reader->archive);
    delete reader;
}

namespace {

void closeOpenData(ZipReader& r) {
    if (!r.dataOpen) return;
    unzCloseCurrentFile(r.archive);
    r.dataOpen = false;
}

// Forward steps are one central-directory record each; going back starts
// again from the first entry.
int32_t moveTo(ZipReader& r, int32_t index) {
    if (r.position < 0 || index < r.position) {
        r.position = -1;
        if (unzGoToFirstFile(r.archive) != UNZ_OK) return kZipBadHeader;
        r.position = 0;
    }
    while (r.position < index) {
        if (unzGoToNextFile(r.archive) != UNZ_OK) {
            r.position = -1;
            return kZipBadHeader;
        }
        ++r.position;
    }
    return kZipOk;
}

// Compares the local header of the current entry with its central record
// and reads the local extra field. minizip's own check finds the header and
// is kept, but it lets a few disagreements through (a third method, sizes of
// 0xFFFFFFFF), so the header is read again and held to the strict rules.
int32_t checkLocalHeader(ZipReader& r, const unz_file_info& info, std::vector<unsigned char>* extra) {
    if (unzOpenCurrentFile2(r.archive, nullptr, nullptr, 1) != UNZ_OK) return kZipBadHeader;
    r.dataOpen = true;
    const int extraLength = unzGetLocalExtrafield(r.archive, nullptr, 0);
    const uint64_t dataStart = unzGetCurrentFileZStreamPos64(r.archive);
    const uint64_t headerBytes = kLocalHeaderSize + info.size_filename + static_cast<uint64_t>(extraLength < 0 ? 0 : extraLength);
    if (extraLength < 0 || dataStart < headerBytes) return kZipBadHeader;
    unsigned char h[kLocalHeaderSize];
    if (r.opening.stream->readAt(dataStart - headerBytes, h, kLocalHeaderSize) != kLocalHeaderSize) return kZipBadHeader;
    const bool sizesDeferred = (readLe16(h + 6) & kDataDescriptorFlag) != 0;
    const uint32_t method = readLe16(h + 8);
    if (readLe32(h) != kLocalHeaderSignature) return kZipBadHeader;
    if (method != info.compression_method || (method != kMethodStored && method != kMethodDeflated)) return kZipBadHeader;
    if (!sizesDeferred && (readLe32(h + 14) != info.crc || readLe32(h + 18) != info.compressed_size ||
                           readLe32(h + 22) != info.uncompressed_size))
        return kZipBadHeader;
    if (readLe16(h + 26) != info.size_filename) return kZipBadHeader;

    extra->assign(static_cast<std::size_t>(extraLength), 0);
    if (extraLength > 0 &&
        unzGetLocalExtrafield(r.archive, extra->data(), static_cast<unsigned>(extraLength)) != extraLength)
        return kZipExtraFailed;
    closeOpenData(r);
    return kZipOk;
}

// The three times: the MS-DOS date and time for all of them, then whatever
// an "UT" block holds. A date Windows refuses leaves 0, so the file keeps
// the time of its writing unless the block names one.
EntryTimes entryTimes(FileSystem& fs, const unz_file_info& info, const std::vector<unsigned char>& extra) {
    FileTime dos = 0;
    if (!fs.dosDateTimeToFileTime(static_cast<uint16_t>(info.dosDate >> 16), static_cast<uint16_t>(info.dosDate & 0xFFFF), &dos))
        dos = 0;
    EntryTimes times{dos, dos, dos};
    return applyExtendedTimestamp(extra.data(), extra.size(), times);
}

ZipEntry describeEntry(FileSystem& fs, int32_t index, const char* name, const unz_file_info& info,
                       const std::vector<unsigned char>& extra) {
    ZipEntry e;
    e.index = index;
    e.name = Text(name);
    e.attributes = attributesFromExternal(static_cast<uint32_t>(info.external_fa));
    const EntryTimes times = entryTimes(fs, info, extra);
    e.creationTime = times.creation;
    e.accessTime = times.access;
    e.modificationTime = times.modification;
    e.compressedSize = static_cast<int32_t>(info.compressed_size);
    e.uncompressedSize = static_cast<int32_t>(info.uncompressed_size);
    return e;
}

// Makes the levels of a relative folder path below the base folder, parents
// first. A failed creation (usually: it exists) is ignored.
void createBelowBase(FileSystem& fs, const Text& baseFolder, const Text& relativeFolder) {
    std::string path = baseFolder.str();
    bool first = true;
    for (const Text& level : pathLevels(relativeFolder)) {
        if (!first) path += '\\';
        path += level.str();
        first = false;
        fs.createFolder(Text(path));
    }
}

int32_t createDirectoryEntry(ZipReader& r, const ZipEntry& e) {
    if (r.baseFolder.empty() || leavesFolder(e.name)) return kZipOpenFailed;
    if (r.baseFolder.length() + e.name.length() >= kZipPathLimit) return kZipOpenFailed;
    createBelowBase(*r.fs, r.baseFolder, e.name);
    return kZipOk;
}

void createOutputFolder(FileSystem& fs, const Text& baseFolder, const Text& outputPath) {
    const Text folder = folderPartOf(outputPath);
    if (folder.empty() || !isRelativePath(folder) || leavesFolder(folder) || baseFolder.empty()) return;
    createBelowBase(fs, baseFolder, folder);
}

} // namespace

ZipOpenResult openZipReader(FileSystem& fs, const Text& path) {
    ZipReaderHandle reader(new ZipReader);
    reader->fs = &fs;
    reader->opening.fs = &fs;
    reader->baseFolder = baseFolderOf(fs);
    zlib_filefunc64_def functions = archiveFileFunctions(&reader->opening);
    reader->archive = unzOpen2_64(path.c_str(), &functions);
    if (reader->archive == nullptr) return {nullptr, kZipOpenFailed};
    unz_global_info64 global;
    if (unzGetGlobalInfo64(reader->archive, &global) != UNZ_OK) return {nullptr, kZipOpenFailed};
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    reader->entryCount = static_cast<int32_t>(global.number_entry < limit ? global.number_entry : limit);
    return {std::move(reader), kZipOk};
}

ZipEntryResult getZipEntry(ZipReader* reader, int32_t index) {
    if (reader == nullptr || index < -1 || index >= reader->entryCount) return {kZipBadArgument, {}};
    ZipReader& r = *reader;
    closeOpenData(r);
    // An empty cache is marked -1 too, which must not answer the request
    // for the entry count.
    if (index == r.cachedIndex && index >= 0) return {kZipOk, r.cached};
    if (index == -1) {
        ZipEntry count;
        count.index = r.entryCount;
        return {kZipOk, count};
    }
    if (int32_t code = moveTo(r, index)) return {code, {}};
    unz_file_info info;
    char name[kNameBufferSize + 1] = {};
    if (unzGetCurrentFileInfo(r.archive, &info, name, kNameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK)
        return {kZipBadHeader, {}};
    // A name too long for the buffer comes back unterminated: cut it.
    name[info.size_filename < kNameBufferSize ? info.size_filename : kZipNameLimit] = '\0';
    std::vector<unsigned char> extra;
    const int32_t code = checkLocalHeader(r, info, &extra);
    closeOpenData(r);
    if (code != kZipOk) return {code, {}};
    r.cached = describeEntry(*r.fs, index, name, info, extra);
    r.cachedIndex = index;
    return {kZipOk, r.cached};
}

int32_t extractZipEntry(ZipReader* reader, int32_t index, const Text& outputPath, std::optional<uint32_t> attributesAfter) {
    if (reader == nullptr) return kZipBadArgument;
    ZipReader& r = *reader;
    closeOpenData(r);
    if (index < 0 || index >= r.entryCount) return kZipBadArgument;
    const ZipEntryResult got = getZipEntry(reader, index);
    if (got.code != kZipOk) return got.code;
    const ZipEntry& e = got.entry;
    if (e.attributes & kAttributeDirectory) return createDirectoryEntry(r, e);
    if (outputPath.empty() || outputPath.length() >= kZipPathLimit) return kZipOpenFailed;
    // The cache may hold this entry while minizip stands elsewhere.
    if (int32_t code = moveTo(r, index)) return code;
    return writeZipEntryFile(reader, e, outputPath, attributesAfter,
                             [reader, index](const EntrySink& sink) { return readZipEntryData(reader, index, sink); });
}

// Data whose CRC-32 or length differs from the central directory is a
// failure: the file is not what the archive holds.
int32_t readZipEntryData(ZipReader* reader, int32_t index, const EntrySink& sink) {
    const ZipEntryResult got = getZipEntry(reader, index);
    if (got.code != kZipOk) return kZipDataFailed;
    ZipReader& r = *reader;
    if (moveTo(r, index) != kZipOk || unzOpenCurrentFile(r.archive) != UNZ_OK) return kZipDataFailed;
    r.dataOpen = true;
    bool ok = true;
    uint64_t written = 0;
    for (;;) {
        const int n = unzReadCurrentFile(r.archive, r.dataBuffer.get(), kDataBufferSize);
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!sink(r.dataBuffer.get(), n)) {
            ok = false;
            break;
        }
        written += static_cast<uint64_t>(n);
    }
    r.dataOpen = false;
    if (unzCloseCurrentFile(r.archive) != UNZ_OK) ok = false;
    return ok && written == static_cast<uint32_t>(got.entry.uncompressedSize) ? kZipOk : kZipDataFailed;
}

int32_t writeZipEntryFile(const ZipReader* reader, const ZipEntry& e, const Text& outputPath,
                          std::optional<uint32_t> attributesAfter, const EntryDelivery& deliver,
                          const std::function<bool()>& abandon) {
    if (reader == nullptr) return kZipBadArgument;
    return writeEntryFile(*reader->fs, reader->baseFolder, e, outputPath, attributesAfter, deliver, abandon);
}

Text baseFolderOf(FileSystem& fs) {
    const Text current = fs.currentFolder();
    return current.empty() ? Text() : Text(current.str() + "\\");
}

int32_t writeEntryFile(FileSystem& fs, const Text& baseFolder, const ZipEntry& e, const Text& outputPath,
                       std::optional<uint32_t> attributesAfter, const EntryDelivery& deliver,
                       const std::function<bool()>& abandon) {
    if (outputPath.empty() || outputPath.length() >= kZipPathLimit) return kZipOpenFailed;
    createOutputFolder(fs, baseFolder, outputPath);

    const FileHandle file = fs.createFile(outputPath, e.attributes);
    if (!file.valid()) return kZipOpenFailed;
    bool abandoned = false;
    const auto write = [&fs, file, &abandon, &abandoned](const unsigned char* piece, int32_t n) {
        if (abandon && abandon()) {
            abandoned = true;
            return false;
        }
        return fs.writeAll(file, piece, n);
    };
    const bool ok = deliver(write) == kZipOk;
    // A half-written file would pass for an installed one.
    if (abandoned) {
        fs.discardFile(file, outputPath);
        return kZipAbandoned;
    }
    if (ok && fs.isDiskFile(file)) {
        if (attributesAfter)
            fs.setFileTimesAndAttributes(file, outputPath, e.creationTime, e.accessTime, e.modificationTime,
                                         *attributesAfter);
        else
            fs.setFileTimes(file, e.creationTime, e.accessTime, e.modificationTime);
    }
    fs.closeFileLater(file);
    return ok ? kZipOk : kZipDataFailed;
}

void closeZipReader(ZipReaderHandle reader) { reader.reset(); }

} // namespace onesetup
