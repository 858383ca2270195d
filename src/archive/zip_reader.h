// Reading one ZIP archive that lies in a file: its entries by index, each
// described as a Windows file, and one entry's data written to a file.
// minizip walks the structures and zlib inflates; this is the layer above.
#pragma once

#include "archive/zip_entry.h"
#include "base/text.h"
#include "platform/file_system.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace onesetup {

struct ZipReader;

// Closes the archive when the last owner lets go of it.
struct ZipReaderCloser {
    void operator()(ZipReader* reader) const;
};
using ZipReaderHandle = std::unique_ptr<ZipReader, ZipReaderCloser>;

struct ZipOpenResult {
    ZipReaderHandle reader;  // null on failure
    int32_t code = kZipOk;
};

struct ZipEntryResult {
    int32_t code = kZipOk;
    ZipEntry entry;  // meaningful when code is kZipOk
};

// Opens the archive at `path` through `fs`. The process's current folder at
// this moment becomes the base of the folders that relative output paths
// need.
ZipOpenResult openZipReader(FileSystem& fs, const Text& path);

// Entry `index`, or for -1 an entry whose index is the number of entries.
// Fails past the last entry, and for an entry whose local header disagrees
// with the central directory, whose method is neither stored nor deflated,
// or whose local extra field cannot be read.
ZipEntryResult getZipEntry(ZipReader* reader, int32_t index);

// Writes entry `index` to `outputPath`; a directory entry makes its folders
// below the base folder instead. 0 or a code. A written file takes
// `attributesAfter`, when given, together with its times. The file may still
// be closing on return (FileSystem::closeFileLater); finishClosing on the
// reader's file system waits for it.
int32_t extractZipEntry(ZipReader* reader, int32_t index, const Text& outputPath,
                        std::optional<uint32_t> attributesAfter = std::nullopt);

// A piece of an entry's inflated data goes to a sink, which answers false
// when it cannot take it. A delivery hands an entry's data to a sink, piece
// by piece, and ends with kZipOk when all of it came whole and matched its
// CRC-32 and size, or kZipDataFailed (also when the sink refused a piece).
using EntrySink = std::function<bool(const unsigned char* piece, int32_t n)>;
using EntryDelivery = std::function<int32_t(const EntrySink& sink)>;

// The delivery of file entry `index` straight from the archive.
int32_t readZipEntryData(ZipReader* reader, int32_t index, const EntrySink& sink);

// Writes file entry `entry`, as getZipEntry gave it, to `outputPath` with
// the data `deliver` hands over; 0 or a code, as extractZipEntry. Of the
// reader it uses only the file system and the base folder, so it may run
// while another thread reads the archive. `abandon`, when given, is asked
// before each piece is written: once it answers true the entry is given up,
// its file deleted (FileSystem::discardFile), and the code is kZipAbandoned,
// so that a large entry never holds up the end of a run that must stop.
int32_t writeZipEntryFile(const ZipReader* reader, const ZipEntry& entry, const Text& outputPath,
                          std::optional<uint32_t> attributesAfter, const EntryDelivery& deliver,
                          const std::function<bool()>& abandon = {});

// The same for entries that come from elsewhere than a ZipReader: the
// folders a relative output path needs are made below `baseFolder`, as
// baseFolderOf gives it.
int32_t writeEntryFile(FileSystem& fs, const Text& baseFolder, const ZipEntry& entry, const Text& outputPath,
                       std::optional<uint32_t> attributesAfter, const EntryDelivery& deliver,
                       const std::function<bool()>& abandon = {});

// The process's current folder with a "\\" after it, or empty when unknown.
Text baseFolderOf(FileSystem& fs);

void closeZipReader(ZipReaderHandle reader);

} // namespace onesetup
