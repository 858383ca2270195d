// The archive file as minizip reads it: through the platform's file layer,
// by minizip's I/O callbacks.
#pragma once

#include "platform/file_system.h"

#include <minizip/ioapi.h>

#include <cstdint>
#include <memory>

namespace onesetup {

// minizip reads its headers a few bytes at a time and seeks before every
// read. Two small windows serve those reads: during a walk one follows the
// central directory and the other the local header (and often the whole
// data) of the entry in hand. Reads of a window's size or more go straight
// to the file, so entry data is never copied twice.
class ArchiveStream {
public:
    static constexpr int32_t kWindowSize = 8192;

    ArchiveStream(FileSystem& fs, FileHandle file, int64_t size);
    ~ArchiveStream();
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;

    // Up to n bytes at the current position; fewer at the end or on error.
    uint32_t read(void* buffer, uint32_t n);
    // Up to n bytes at an offset, leaving the current position alone.
    uint32_t readAt(uint64_t offset, void* buffer, uint32_t n);
    // 0 on success, -1 for a position that cannot be named.
    long seek(uint64_t offset, int origin);
    uint64_t tell() const { return position_; }
    bool failed() const { return failed_; }

private:
    struct Window {
        int64_t start = 0;
        int32_t length = 0;
        uint64_t lastUse = 0;
        std::unique_ptr<unsigned char[]> bytes;
    };

    Window* windowHolding(uint64_t offset, uint32_t n);
    Window* refill(uint64_t offset);

    FileSystem& fs_;
    FileHandle file_;
    int64_t size_;
    uint64_t position_ = 0;
    uint64_t clock_ = 0;
    bool failed_ = false;
    Window windows_[2];
};

// What the open callback needs, and the stream it made.
struct ArchiveOpening {
    FileSystem* fs = nullptr;
    ArchiveStream* stream = nullptr;
};

// Callbacks whose open function opens a path through `opening->fs` and
// records the ArchiveStream it gives; the close function deletes the stream.
// `opening` must live as long as the archive is open.
zlib_filefunc64_def archiveFileFunctions(ArchiveOpening* opening);

} // namespace onesetup
