// The solid archive: the application as a ZIP of stored entries, compressed
// as one zstd frame, read from its first byte to its last as it is decoded.
// Nothing is buffered beyond the decoder's window and a few pieces, and no
// entry is read twice, so the same ZIP rules hold as for a ZIP on disk while
// only the stream's order is available:
//
//   value  = index frame, then one zstd frame (content size and checksum
//            set, window at most 16 MiB) that decodes to the ZIP
//   index  = a zstd skippable frame (magic 0x184D2A5E, its length) holding
//            "OSSA", version 1 (2 bytes), 0 (2), the entry count (4), the
//            central directory's length (4), and the ZIP's central directory
//            as one zstd frame of its own
//
// The index gives each entry's central record before its data arrives: the
// count for the progress total, the attributes, and the record each local
// header is held to, exactly as the ZIP reader holds them. docs/payload-format.md
// describes the layout for other builders.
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
constexpr int32_t kSolidIndexHeaderSize = 24;      // up to the directory's frame

// Reads up to n bytes of the archive value at an offset; fewer only at its
// end, below 0 on an error.
using SolidInput = std::function<int32_t(int64_t offset, unsigned char* buffer, int32_t n)>;

// Whether the bytes begin like a solid archive: the index frame's magic,
// "OSSA" and version 1. Needs at least kSolidIndexHeaderSize bytes.
bool looksSolid(const unsigned char* start, int64_t n);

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
// entries' MS-DOS times. Fails for a value that is no solid archive, whose
// index cannot be decoded, or whose frame asks for a larger window than the
// installer decodes with or carries no checksum.
SolidOpenResult openSolidReader(FileSystem& fs, SolidInput input, int64_t size);

// The counting pass: entries whose central records the stream can be read
// by (stored, sizes given in the headers), up to the first that is not.
uint32_t countSolidEntries(SolidReader* reader);

// The ZIP's start check on the decoded stream: its first 32 bytes begin a
// local header whose bytes 24..27, read as a signed value, are at least 1.
bool solidStartsLikeZip(SolidReader* reader);

// The next entry in stream order, its local header read and held to its
// central record; the data of the entry before, where nobody took it, is
// passed over first. Past the last counted entry, or for a local header
// that disagrees with its record or stands elsewhere than the record says,
// the code is not kZipOk and the list has ended.
ZipEntryResult nextSolidEntry(SolidReader* reader);

// The data of the entry nextSolidEntry gave last, piece by piece, as
// readZipEntryData hands it over: kZipOk when it came whole and matched its
// CRC-32, else kZipDataFailed. Once per entry.
int32_t readSolidEntryData(SolidReader* reader, const EntrySink& sink);

// After the last entry: the rest of the frame is the central directory the
// index holds and the end record, the frame ends at the value's end and its
// checksum matches. kZipOk or kZipDataFailed.
int32_t finishSolidStream(SolidReader* reader);

// Where nextSolidEntry has ended the list: kZipOk when it ended early, at
// an entry whose record or local header could not be read (as a ZIP's list
// ends), else what finishSolidStream finds.
int32_t endSolidList(SolidReader* reader);

// Why the last call failed, for tools that tell a person.
const char* solidFailure(const SolidReader* reader);

} // namespace onesetup
