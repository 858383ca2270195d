/*
 * Gives minizip a readable archive on top of FileSystem. The open callback makes an ArchiveStream,
 * and the later callbacks cast minizip's stream pointer back to it. Seeking only moves position_;
 * reading goes through readAt, which copies from one of two buffered windows or reads large
 * requests directly. A failed file read sets failed_, which stays set for the error callback to
 * report. Closing deletes the stream, and its destructor closes the file.
 */
#include "archive/archive_stream.h"

#include <cstring>
#include <limits>

namespace onesetup {

ArchiveStream::ArchiveStream(FileSystem& fs, FileHandle file, int64_t size) : fs_(fs), file_(file), size_(size) {
    for (Window& w : windows_) w.bytes.reset(new unsigned char[kWindowSize]);
}

ArchiveStream::~ArchiveStream() { fs_.closeFile(file_); }

// The whole range must lie in one window; a range that runs over a window's end is a miss. Length
// 0 marks a window that holds nothing.
ArchiveStream::Window* ArchiveStream::windowHolding(uint64_t offset, uint32_t n) {
    for (Window& w : windows_) {
        const uint64_t start = static_cast<uint64_t>(w.start);
        if (w.length > 0 && offset >= start && offset + n <= start + static_cast<uint64_t>(w.length)) return &w;
    }
    return nullptr;
}

ArchiveStream::Window* ArchiveStream::refill(uint64_t offset) {
    // An unused window still has lastUse 0, so both are filled before either is replaced.
    Window* oldest = windows_[0].lastUse <= windows_[1].lastUse ? &windows_[0] : &windows_[1];
    const int32_t got = fs_.readAt(file_, static_cast<int64_t>(offset), oldest->bytes.get(), kWindowSize);
    if (got < 0) {
        // Whatever the failed read left in the buffer must not be matched by a later lookup.
        oldest->length = 0;
        failed_ = true;
        return nullptr;
    }
    oldest->start = static_cast<int64_t>(offset);
    oldest->length = got;
    return oldest;
}

uint32_t ArchiveStream::readAt(uint64_t offset, void* buffer, uint32_t n) {
    if (size_ < 0 || offset >= static_cast<uint64_t>(size_)) return 0;
    const uint64_t available = static_cast<uint64_t>(size_) - offset;
    // With size 100 and offset 90, a request for 20 becomes 10. From here on offset + n cannot
    // pass size_, so the sum in windowHolding does not overflow.
    if (n > available) n = static_cast<uint32_t>(available);
    if (n == 0) return 0;
    Window* w = windowHolding(offset, n);
    if (!w && n < static_cast<uint32_t>(kWindowSize)) w = refill(offset);
    if (w) {
        w->lastUse = ++clock_;
        const uint64_t skip = offset - static_cast<uint64_t>(w->start);
        const uint64_t held = static_cast<uint64_t>(w->length) - skip;
        // A refill may bring fewer bytes than asked for, so the copy is bounded by what the window
        // holds.
        const uint32_t copied = n < held ? n : static_cast<uint32_t>(held);
        std::memcpy(buffer, w->bytes.get() + skip, copied);
        return copied;
    }
    // Without a window, either the refill has just failed or the request is kWindowSize bytes or
    // more; a large request is also turned down after any earlier failure.
    if (failed_) return 0;
    uint32_t done = 0;
    while (done < n) {
        // FileSystem takes a signed 32-bit length, so a request of 3 GiB goes out as chunks of at
        // most 1 GiB.
        const uint32_t chunk = n - done > (1u << 30) ? (1u << 30) : n - done;
        const int32_t got = fs_.readAt(file_, static_cast<int64_t>(offset + done),
                                       static_cast<unsigned char*>(buffer) + done, static_cast<int32_t>(chunk));
        if (got < 0) failed_ = true;
        if (got <= 0) break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

uint32_t ArchiveStream::read(void* buffer, uint32_t n) {
    const uint32_t got = readAt(position_, buffer, n);
    position_ += got;
    return got;
}

long ArchiveStream::seek(uint64_t offset, int origin) {
    uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = position_; break;
    case ZLIB_FILEFUNC_SEEK_END: base = size_ < 0 ? 0 : static_cast<uint64_t>(size_); break;
    default: return -1;
    }
    // minizip moves backwards by adding a negative offset cast to unsigned;
    // the wrap-around gives the intended position.
    const uint64_t target = base + offset;
    // From position 100, adding -30 as unsigned gives 70, while a step back past zero wraps to a
    // huge value and is rejected here. A position beyond the end is accepted, and reads there give
    // 0 bytes.
    if (target > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
    position_ = target;
    return 0;
}

namespace {

voidpf ZCALLBACK openArchive(voidpf opaque, const void* path, int mode) {
    if (!(mode & ZLIB_FILEFUNC_MODE_READ) || (mode & ZLIB_FILEFUNC_MODE_WRITE)) return nullptr;
    ArchiveOpening* opening = static_cast<ArchiveOpening*>(opaque);
    FileSystem* fs = opening->fs;
    FileHandle file = fs->openForReading(Text(static_cast<const char*>(path)));
    if (!file.valid()) return nullptr;
    const int64_t size = fs->fileSize(file);
    if (size < 0) {
        // No stream exists yet to own the handle, so it has to be closed here.
        fs->closeFile(file);
        return nullptr;
    }
    opening->stream = new ArchiveStream(*fs, file, size);
    return opening->stream;
}

uLong ZCALLBACK readArchive(voidpf, voidpf stream, void* buffer, uLong n) {
    // uLong is 64 bits wide on some platforms, and a bare cast would drop the upper half of a
    // large count.
    const uint32_t limit = n > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
    return static_cast<ArchiveStream*>(stream)->read(buffer, limit);
}

uLong ZCALLBACK writeArchive(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellArchive(voidpf, voidpf stream) { return static_cast<ArchiveStream*>(stream)->tell(); }

long ZCALLBACK seekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    return static_cast<ArchiveStream*>(stream)->seek(offset, origin);
}

int ZCALLBACK closeArchive(voidpf, voidpf stream) {
    delete static_cast<ArchiveStream*>(stream);
    return 0;
}

int ZCALLBACK archiveError(voidpf, voidpf stream) { return static_cast<ArchiveStream*>(stream)->failed() ? 1 : 0; }

} // namespace

zlib_filefunc64_def archiveFileFunctions(ArchiveOpening* opening) {
    zlib_filefunc64_def f{};
    f.zopen64_file = openArchive;
    f.zread_file = readArchive;
    f.zwrite_file = writeArchive;
    f.ztell64_file = tellArchive;
    f.zseek64_file = seekArchive;
    f.zclose_file = closeArchive;
    f.zerror_file = archiveError;
    f.opaque = opening;
    return f;
}

} // namespace onesetup
