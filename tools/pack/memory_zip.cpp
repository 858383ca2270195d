#include "memory_zip.h"

#include "file_io.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace onesetup::tools {

namespace {

// The archive as it grows: reserved up front for all it can come to, and
// never cleared, so each byte is written once, by the copy that puts it there.
struct MemoryFile {
    ByteBuffer bytes;
    std::size_t end = 0;       // how far any write reached
    std::size_t position = 0;
};

void makeRoom(MemoryFile& f, std::size_t n) {
    if (n <= f.bytes.capacity()) return;
    ByteBuffer bigger;
    bigger.makeRoom(std::max(n, 2 * f.bytes.capacity()));
    preferLargePages(bigger.data(), bigger.capacity());
    if (f.end) std::memcpy(bigger.data(), f.bytes.data(), f.end);
    f.bytes = std::move(bigger);
}

voidpf ZCALLBACK memoryOpen(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK memoryRead(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK memoryWrite(voidpf, voidpf stream, const void* buf, uLong size) {
    MemoryFile* f = static_cast<MemoryFile*>(stream);
    makeRoom(*f, f->position + size);
    std::memcpy(f->bytes.data() + f->position, buf, size);
    f->position += size;
    f->end = std::max(f->end, f->position);
    return size;
}
ZPOS64_T ZCALLBACK memoryTell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->position; }
long ZCALLBACK memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    MemoryFile* f = static_cast<MemoryFile*>(stream);
    ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_CUR ? f->position : origin == ZLIB_FILEFUNC_SEEK_END ? f->end : 0;
    f->position = static_cast<std::size_t>(base + offset);
    return 0;
}
int ZCALLBACK memoryClose(voidpf, voidpf) { return 0; }
int ZCALLBACK memoryError(voidpf, voidpf) { return 0; }

zipFile openMemoryZip(MemoryFile* file) {
    zlib_filefunc64_def io = {memoryOpen, memoryRead,  memoryWrite, memoryTell,
                              memorySeek, memoryClose, memoryError, file};
    return zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &io);
}

// "UT" extra field with the modification time, the same in both headers.
std::string utExtra(uint32_t mtime) {
    std::string e = {'U', 'T', 5, 0, 1};
    for (int i = 0; i < 4; ++i) e += static_cast<char>((mtime >> (8 * i)) & 0xFF);
    return e;
}

std::string write(zipFile zip, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
        if (zipWriteInFileInZip(zip, p, chunk) != ZIP_OK) return "cannot write the archive";
        p += chunk;
        n -= chunk;
    }
    return {};
}

// Read, not mapped: a mapped file cut short by someone else while it is
// packed would end the tool with SIGBUS instead of a message.
std::string writeStreamed(zipFile zip, const AppEntry& e) {
    PiecesRead r = readInPieces(utf8Path(e.source), e.size,
                                [&](const unsigned char* p, std::size_t n) { return write(zip, p, n); });
    if (!r.error.empty()) return r.bytes == 0 ? unreadWhilePacking(e, r.error) : r.error;
    return r.bytes == e.size ? std::string() : changedWhilePacking(e, r.bytes);
}

} // namespace

struct MemoryZipWriter::State {
    MemoryFile file;
    zipFile zip = nullptr;
};

MemoryZipWriter::MemoryZipWriter(std::size_t expectedSize) : state_(new State) {
    state_->file.bytes.makeRoom(expectedSize);
    preferLargePages(state_->file.bytes.data(), expectedSize);
    state_->zip = openMemoryZip(&state_->file);
}

MemoryZipWriter::~MemoryZipWriter() {
    if (state_->zip) zipClose(state_->zip, nullptr);
}

bool MemoryZipWriter::ok() const { return state_->zip != nullptr; }

std::string MemoryZipWriter::add(const AppEntry& e, const CompressedFile& c, int level) {
    zipFile zip = state_->zip;
    zip_fileinfo info{};
    info.dosDate = e.dosTime;
    info.external_fa = e.attributes;
    std::string extra = utExtra(e.mtime);
    const bool deflated = c.deflated;
    int method = e.folder() || (!deflated && !c.streamed) ? 0 : Z_DEFLATED;
    int raw = deflated ? 1 : 0;
    // zlib, which deflates the streamed files, stops at 9 where libdeflate
    // goes on to 12.
    level = std::min(level, 9);
    if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, extra.data(), static_cast<uInt>(extra.size()),
                                extra.data(), static_cast<uInt>(extra.size()), nullptr, method, level, raw,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 20, 0, 0) != ZIP_OK)
        return "cannot add " + e.shownName + " to the archive";
    std::string error;
    if (c.streamed) error = writeStreamed(zip, e);
    else error = write(zip, c.bytes.data(), c.bytes.size());
    if (!error.empty()) return error + " (" + e.shownName + ")";
    int closed = deflated ? zipCloseFileInZipRaw(zip, static_cast<uLong>(e.size), c.crc) : zipCloseFileInZip(zip);
    return closed == ZIP_OK ? std::string() : "cannot finish " + e.shownName + " in the archive";
}

std::string MemoryZipWriter::finish() {
    int r = zipClose(state_->zip, nullptr);
    state_->zip = nullptr;
    return r == ZIP_OK ? std::string() : "cannot finish the archive";
}

ByteString MemoryZipWriter::bytes() {
    MemoryFile& f = state_->file;
    std::shared_ptr<const void> keep(f.bytes.release(), [](const void* p) { delete[] static_cast<const unsigned char*>(p); });
    const int32_t size = static_cast<int32_t>(f.end);
    f = MemoryFile();
    return ByteString::viewOf(keep.get(), size, keep);
}

} // namespace onesetup::tools
