// Entries read and inflated on a thread beside the one that writes them, so
// that the next entry's data is ready while this one's file is made: the
// writing thread asks for entries in order and takes each file's data as
// it would from the archive. Reading has no effect on disk, so what is
// written, and when a run stops, stays with the writing thread.
#pragma once

#include "archive/zip_reader.h"
#include "platform/aside_thread.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace onesetup {

// Where the entries come from: the entry of an index, as getZipEntry gives
// it, and a file entry's data, as readZipEntryData hands it over in pieces
// of at most 64 KiB.
struct EntrySource {
    std::function<ZipEntryResult(int32_t index)> entry;
    std::function<int32_t(int32_t index, const EntrySink& sink)> data;
};

class EntryReadAhead {
public:
    // Reads `reader`'s entries from the first on `thread`, which it keeps;
    // null when the thread cannot start. Until stop() the reader belongs to
    // that thread: the caller may use it only through writeZipEntryFile.
    static std::unique_ptr<EntryReadAhead> start(ZipReader* reader, std::unique_ptr<AsideThread> thread);
    // The same for entries of another source, which belongs to the thread
    // until stop() in the same way.
    static std::unique_ptr<EntryReadAhead> start(EntrySource source, std::unique_ptr<AsideThread> thread);
    ~EntryReadAhead();
    EntryReadAhead(const EntryReadAhead&) = delete;
    EntryReadAhead& operator=(const EntryReadAhead&) = delete;

    // What getZipEntry gives for the next entry: 0, 1, 2 and so on. The end
    // of the list, or an entry that cannot be read, ends the reading.
    ZipEntryResult nextEntry();
    // The data of the file entry nextEntry gave last, as readZipEntryData
    // hands it over. Once.
    int32_t deliver(const EntrySink& sink);
    // Ends the reading and waits for its thread. The reader is the caller's
    // again.
    void stop();

private:
    struct Shared;
    explicit EntryReadAhead(std::unique_ptr<Shared> shared);
    std::unique_ptr<Shared> shared_;
};

} // namespace onesetup
