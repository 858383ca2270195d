// The solid archive: the application as a ZIP of stored entries, compressed
// as one zstd frame, read from its first byte to its last as it is decoded.
// Nothing is buffered beyond the decoder's window, a few pieces and a short
// record per entry, and no entry is read twice:
//
//   value  = index frame, then one zstd frame (content size and checksum
//            set, window at most 16 MiB) that decodes to the ZIP
//   index  = a zstd skippable frame (magic 0x184D2A5E, its length) holding
//            "OSSA", the version (2 bytes), 0 (2), the entry count (4), the
//            length L of what the index's own zstd frame decodes to (4),
//            and that frame: version 2, each entry's external attributes
//            (4 bytes each, L = 4 x count); version 1, the whole central
//            directory (L bytes), of which only the attributes are taken
//
// Only what a local header lacks comes ahead of the entries: the count for
// the progress total and the attributes a file is created with. Each local
// header is taken as it arrives, kept as a short record, and held to the
// ZIP's own central directory when that arrives at the stream's end; any
// disagreement fails the run there. docs/payload-format.md describes the
// layout for other builders.
#pragma once

#include "archive/zip_entry.h"
#include "archive/zip_reader.h"
#include "base/text.h"
#include "platform/file_system.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace onesetup {

constexpr uint32_t kSolidIndexMagic = 0x184D2A5E;  // a zstd skippable frame
constexpr int32_t kSolidWindowLog = 24;            // 16 MiB, the most the installer decodes with
constexpr int32_t kSolidIndexHeaderSize = 24;      // up to the index's own frame
constexpr uint16_t kSolidIndexVersion = 2;         // what pack writes

// Reads up to n bytes of the archive value at an offset; fewer only at its
// end, below 0 on an error.
using SolidInput = std::function<int32_t(int64_t offset, unsigned char* buffer, int32_t n)>;

// Whether the bytes begin like a solid archive: the index frame's magic and
// "OSSA", whatever the version. Needs at least kSolidIndexHeaderSize bytes.
bool looksSolid(const unsigned char* start, int64_t n);

// The index version such bytes name; 0 when they are no solid archive.
uint16_t solidIndexVersion(const unsigned char* start, int64_t n);

struct SolidReader;
struct SolidReaderCloser {
    void operator()(SolidReader* reader) const;
};
using SolidReaderHandle = std::unique_ptr<SolidReader, SolidReaderCloser>;

struct SolidOpenResult {
    SolidReaderHandle reader;  // null on failure
    int32_t code = kZipOk;
};

// Reads and decodes the index of a value of `size` bytes. `fs` converts the
// entries' MS-DOS times. Fails for a value that is no solid archive of
// index version 1 or 2, whose index cannot be decoded or does not give an
// attribute for each entry, or whose frame names no size, carries no
// checksum or asks for a larger window than the installer decodes with.
SolidOpenResult openSolidReader(FileSystem& fs, SolidInput input, int64_t size);

// The number of entries the index names: the progress total.
uint32_t countSolidEntries(SolidReader* reader);

// The ZIP's start check on the decoded stream: its first 32 bytes begin a
// local header whose bytes 24..27, read as a signed value, are at least 1.
// False also when the stream cannot give 32 bytes; solidFailure then says
// why.
bool solidStartsLikeZip(SolidReader* reader);

// The next entry in stream order, from its local header; the data of the
// entry before, where nobody took it, is passed over first. kZipBadArgument
// past the last entry the index counts (the list's end: finishSolidStream
// then checks the rest); kZipDataFailed for a local header that is missing,
// is not a stored entry's, or names a name longer than any the installer
// writes, and for a stream that cannot be decoded.
ZipEntryResult nextSolidEntry(SolidReader* reader);

// The data of the entry nextSolidEntry gave last, piece by piece, as
// readZipEntryData hands it over: kZipOk when it came whole and matched the
// CRC-32 of its local header, else kZipDataFailed. Once per entry.
int32_t readSolidEntryData(SolidReader* reader, const EntrySink& sink);

// After the last entry: the rest of the frame is the ZIP's central
// directory, a record for each entry agreeing with its local header and its
// attribute in the index, then the end record, and the frame ends at the
// value's end with its checksum matching. kZipOk or kZipDataFailed.
int32_t finishSolidStream(SolidReader* reader);

// Why the last call failed, for tools that tell a person.
const char* solidFailure(const SolidReader* reader);

} // namespace onesetup
