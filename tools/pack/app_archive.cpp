#include "app_archive.h"

#include "file_io.h"
#include "gbk.h"
#include "tag_scan.h"

#include <libdeflate.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace onesetup::tools {

namespace fs = std::filesystem;

namespace {

// Files this large are deflated by the writer in pieces instead of whole in
// a worker, so memory stays bounded whatever the application holds.
constexpr int64_t kStreamAbove = int64_t(128) << 20;
constexpr int64_t kMaxBytesInFlight = int64_t(256) << 20;
constexpr std::size_t kMaxJobsAhead = 512;
constexpr uint32_t kAttrReadOnly = 0x01, kAttrDirectory = 0x10, kAttrArchive = 0x20;

struct Entry {
    fs::path source;         // empty for folders
    std::string name;        // GBK, "/" separated, folders end in "/"
    std::string shownName;   // UTF-8
    uint32_t dosTime = 0;
    uint32_t mtime = 0;
    uint32_t attributes = 0;
    int64_t size = 0;
    bool folder() const { return source.empty(); }
};

struct Compressed {
    std::string error;
    ByteString source;               // the file's bytes (a mapping)
    std::vector<unsigned char> data; // deflated bytes when `deflated`
    uint32_t crc = 0;
    bool deflated = false;
    bool streamed = false;           // left to the writer
};

uint32_t dosTimeOf(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01, the earliest a DOS date holds
    return static_cast<uint32_t>(((tm.tm_year - 80) << 25) | ((tm.tm_mon + 1) << 21) | (tm.tm_mday << 16) |
                                 (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// "UT" extra field with the modification time, the same in both headers.
std::string utExtra(uint32_t mtime) {
    std::string e = {'U', 'T', 5, 0, 1};
    for (int i = 0; i < 4; ++i) e += static_cast<char>((mtime >> (8 * i)) & 0xFF);
    return e;
}

std::string describe(const std::error_code& ec) { return ec.message(); }

// Folders first, each before what it holds, in name order.
std::string collect(const fs::path& dir, const std::string& prefix, const std::string& shownPrefix,
                    std::vector<Entry>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(*it);
    if (ec) return "cannot read the folder " + dir.string() + ": " + describe(ec);
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const fs::directory_entry& child : children) {
        std::string utf8 = child.path().filename().string(), gbk;
        if (!utf8ToGbk(utf8, &gbk))
            return "the file name " + shownPrefix + utf8 + " cannot be written in GBK (" + firstNonGbkCharacter(utf8) +
                   "); rename it";
        struct stat st;
        if (::stat(child.path().c_str(), &st) != 0) return "cannot read " + child.path().string();
        Entry e;
        e.mtime = static_cast<uint32_t>(st.st_mtime);
        e.dosTime = dosTimeOf(st.st_mtime);
        if (S_ISDIR(st.st_mode)) {
            e.name = prefix + gbk + "/";
            e.shownName = shownPrefix + utf8 + "/";
            e.attributes = kAttrDirectory;
            out.push_back(e);
            std::string error = collect(child.path(), e.name, e.shownName, out);
            if (!error.empty()) return error;
        } else if (S_ISREG(st.st_mode)) {
            e.source = child.path();
            e.name = prefix + gbk;
            e.shownName = shownPrefix + utf8;
            e.size = st.st_size;
            e.attributes = kAttrArchive | ((st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly);
            out.push_back(e);
        } else {
            return shownPrefix + utf8 + " is neither a file nor a folder; leave it out of the application folder";
        }
    }
    return {};
}

std::vector<unsigned char> deflateWithFixedCodes(const ByteString& in) {
    z_stream z{};
    std::vector<unsigned char> out;
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_FIXED) != Z_OK) return out;
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Whole small files are read rather than mapped: thousands of mappings cost
// more in page faults and unmapping than one copy does.
std::string readWhole(const fs::path& path, int64_t size, std::string* error) {
    std::string data;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) { *error = "cannot read " + path.string(); return data; }
    data.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd, &data[got], data.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != data.size()) *error = "cannot read " + path.string() + " (did it change while packing?)";
    return data;
}

Compressed compressFile(const Entry& e, libdeflate_compressor* compressor) {
    Compressed c;
    if (e.size >= kStreamAbove) { c.streamed = true; return c; }
    c.source = ByteString::adopt(readWhole(e.source, e.size, &c.error));
    if (!c.error.empty()) return c;
    const std::size_t n = static_cast<std::size_t>(c.source.size());
    c.crc = libdeflate_crc32(0, c.source.data(), n);
    if (n == 0) return c;
    c.data.resize(libdeflate_deflate_compress_bound(compressor, n));
    std::size_t out = libdeflate_deflate_compress(compressor, c.source.data(), n, c.data.data(), c.data.size());
    c.data.resize(out);
    // Incompressible files are stored, unless their bytes hold a payload
    // tag: stored, the tag would stand in the installer's payload as it is.
    bool holdsTag = findPayloadTag(c.source.data(), c.source.size()) >= 0;
    c.deflated = out > 0 && (out < n || holdsTag);
    if (!c.deflated) c.data = {};
    // Deflate may keep short or random stretches as stored blocks, tag and
    // all; fixed Huffman codes never copy a byte through as it is.
    if (c.deflated && findPayloadTag(c.data.data(), static_cast<int64_t>(c.data.size())) >= 0)
        c.data = deflateWithFixedCodes(c.source);
    return c;
}

// The archive is built in memory: it goes into the installer next, so a
// file in between would only be written and read once more.
struct MemoryFile {
    std::string bytes;
    std::size_t position = 0;
};

voidpf ZCALLBACK memoryOpen(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK memoryRead(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK memoryWrite(voidpf, voidpf stream, const void* buf, uLong size) {
    MemoryFile* f = static_cast<MemoryFile*>(stream);
    if (f->position + size > f->bytes.size()) f->bytes.resize(f->position + size);
    std::memcpy(&f->bytes[f->position], buf, size);
    f->position += size;
    return size;
}
ZPOS64_T ZCALLBACK memoryTell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->position; }
long ZCALLBACK memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    MemoryFile* f = static_cast<MemoryFile*>(stream);
    ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_CUR ? f->position : origin == ZLIB_FILEFUNC_SEEK_END ? f->bytes.size() : 0;
    f->position = static_cast<std::size_t>(base + offset);
    return 0;
}
int ZCALLBACK memoryClose(voidpf, voidpf) { return 0; }
int ZCALLBACK memoryError(voidpf, voidpf) { return 0; }

zipFile openMemoryZip(MemoryFile* file) {
    zlib_filefunc64_def io{};
    io.zopen64_file = memoryOpen;
    io.zread_file = memoryRead;
    io.zwrite_file = memoryWrite;
    io.ztell64_file = memoryTell;
    io.zseek64_file = memorySeek;
    io.zclose_file = memoryClose;
    io.zerror_file = memoryError;
    io.opaque = file;
    return zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &io);
}

class Writer {
public:
    explicit Writer(MemoryFile* file) : zip_(openMemoryZip(file)) {}
    ~Writer() {
        if (zip_) zipClose(zip_, nullptr);
    }
    bool ok() const { return zip_ != nullptr; }

    std::string add(const Entry& e, const Compressed& c, int level) {
        zip_fileinfo info{};
        info.dosDate = e.dosTime;
        info.external_fa = e.attributes;
        std::string extra = utExtra(e.mtime);
        int method = e.folder() || (!c.deflated && !c.streamed) ? 0 : Z_DEFLATED;
        int raw = c.deflated ? 1 : 0;
        if (zipOpenNewFileInZip4_64(zip_, e.name.c_str(), &info, extra.data(), static_cast<uInt>(extra.size()),
                                    extra.data(), static_cast<uInt>(extra.size()), nullptr, method, level, raw,
                                    -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 20, 0, 0) != ZIP_OK)
            return "cannot add " + e.shownName + " to the archive";
        std::string error;
        if (c.streamed) error = writeStreamed(e);
        else if (c.deflated) error = write(c.data.data(), c.data.size());
        else error = write(c.source.data(), static_cast<std::size_t>(c.source.size()));
        if (!error.empty()) return error + " (" + e.shownName + ")";
        int closed = c.deflated ? zipCloseFileInZipRaw(zip_, static_cast<uLong>(e.size), c.crc) : zipCloseFileInZip(zip_);
        return closed == ZIP_OK ? std::string() : "cannot finish " + e.shownName + " in the archive";
    }

    std::string close() {
        int r = zipClose(zip_, nullptr);
        zip_ = nullptr;
        return r == ZIP_OK ? std::string() : "cannot finish the archive";
    }

private:
    std::string write(const unsigned char* p, std::size_t n) {
        while (n > 0) {
            unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
            if (zipWriteInFileInZip(zip_, p, chunk) != ZIP_OK) return "cannot write the archive";
            p += chunk;
            n -= chunk;
        }
        return {};
    }

    std::string writeStreamed(const Entry& e) {
        FileRead r = mapFile(e.source.string());
        if (!r.error.empty()) return r.error;
        return write(r.bytes.data(), static_cast<std::size_t>(r.bytes.size()));
    }

    zipFile zip_;
};

// Workers compress ahead of the writer, within a bound on the jobs and the
// bytes they hold, and the writer takes the results strictly in order.
class Pipeline {
public:
    Pipeline(const std::vector<Entry>& entries, int level, int threads)
        : entries_(entries), results_(entries.size()), level_(level) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~Pipeline() {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }

    Compressed take(std::size_t i) {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return results_[i].has_value(); });
        Compressed c = std::move(*results_[i]);
        results_[i].reset();
        return c;
    }

    void written(std::size_t i) {
        {
            std::lock_guard<std::mutex> l(m_);
            inFlight_ -= cost(i);
            nextWrite_ = i + 1;
        }
        cv_.notify_all();
    }

private:
    int64_t cost(std::size_t i) const { return entries_[i].size < kStreamAbove ? entries_[i].size : 0; }

    void work() {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(level_);
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> l(m_);
                cv_.wait(l, [&] {
                    return stop_ || next_ >= entries_.size() ||
                           (next_ - nextWrite_ < kMaxJobsAhead && (inFlight_ < kMaxBytesInFlight || next_ == nextWrite_));
                });
                if (stop_ || next_ >= entries_.size()) break;
                i = next_++;
                inFlight_ += cost(i);
            }
            Compressed c = entries_[i].folder() ? Compressed() : compressFile(entries_[i], compressor);
            {
                std::lock_guard<std::mutex> l(m_);
                results_[i] = std::move(c);
            }
            cv_.notify_all();
        }
        libdeflate_free_compressor(compressor);
    }

    const std::vector<Entry>& entries_;
    std::vector<std::optional<Compressed>> results_;
    int level_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t next_ = 0, nextWrite_ = 0;
    int64_t inFlight_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

} // namespace

ArchiveBuildResult buildAppArchive(const ArchiveBuildOptions& o) {
    ArchiveBuildResult result;
    std::string topGbk;
    if (!utf8ToGbk(o.topFolder, &topGbk)) {
        result.error = "the software name cannot be written in GBK (" + firstNonGbkCharacter(o.topFolder) + ")";
        return result;
    }
    std::error_code ec;
    if (!fs::is_directory(o.folder, ec)) {
        result.error = "the application folder " + o.folder + " does not exist";
        return result;
    }
    std::vector<Entry> entries;
    Entry top;
    top.name = topGbk + "/";
    top.shownName = o.topFolder + "/";
    top.attributes = kAttrDirectory;
    struct stat folderStat;
    top.mtime = ::stat(o.folder.c_str(), &folderStat) == 0 ? static_cast<uint32_t>(folderStat.st_mtime) : 0;
    top.dosTime = dosTimeOf(top.mtime);
    entries.push_back(top);
    result.error = collect(o.folder, top.name, top.shownName, entries);
    if (!result.error.empty()) return result;

    ArchiveProgress progress;
    for (const Entry& e : entries)
        if (!e.folder()) {
            ++progress.totalFiles;
            progress.totalBytes += e.size;
        }
    MemoryFile zip;
    zip.bytes.reserve(static_cast<std::size_t>(progress.totalBytes / 2 + (1 << 20)));
    Writer writer(&zip);
    if (!writer.ok()) {
        result.error = "cannot start the archive";
        return result;
    }
    int threads = o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Pipeline pipeline(entries, o.level, threads);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Compressed c = pipeline.take(i);
        if (!c.error.empty()) { result.error = c.error; return result; }
        result.error = writer.add(entries[i], c, o.level);
        pipeline.written(i);
        if (!result.error.empty()) return result;
        result.entries.push_back(entries[i].name);
        if (!entries[i].folder()) {
            ++progress.files;
            progress.bytes += entries[i].size;
            progress.current = entries[i].shownName;
            if (o.onProgress) o.onProgress(progress);
        }
    }
    result.error = writer.close();
    result.archive = ByteString::adopt(std::move(zip.bytes));
    result.files = progress.files;
    result.bytes = progress.bytes;
    return result;
}

} // namespace onesetup::tools
