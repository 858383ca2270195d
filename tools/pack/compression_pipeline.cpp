#include "compression_pipeline.h"

#include <libdeflate.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace onesetup::tools {

namespace {

// Files this large are deflated by the writer in pieces instead of whole in
// a worker, so memory stays bounded whatever the application holds.
constexpr int64_t kStreamAbove = int64_t(128) << 20;
constexpr int64_t kMaxBytesInFlight = int64_t(256) << 20;
constexpr std::size_t kMaxJobsAhead = 512;

// Whole small files are read rather than mapped: thousands of mappings cost
// more in page faults and unmapping than one copy does.
std::string readWhole(const std::filesystem::path& path, int64_t size, std::string* error) {
    std::string data;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) { *error = "cannot read " + path.string() + " (did it vanish while packing?)"; return data; }
    // One byte more than listed, to see a file that grew.
    data.resize(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd, &data[got], data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != static_cast<std::size_t>(size))
        *error = path.string() + " changed while being packed (" + std::to_string(size) + " bytes when listed, " +
                 (got > static_cast<std::size_t>(size) ? "more" : std::to_string(got)) +
                 " now); pack again once nothing writes to it";
    data.resize(static_cast<std::size_t>(size));
    return data;
}

CompressedFile compressFile(const AppEntry& e, libdeflate_compressor* compressor) {
    CompressedFile c;
    if (e.size >= kStreamAbove) { c.streamed = true; return c; }
    c.source = ByteString::adopt(readWhole(e.source, e.size, &c.error));
    if (!c.error.empty()) return c;
    c.deflate = deflateAvoidingTags(c.source, compressor);
    return c;
}

} // namespace

CompressionPipeline::CompressionPipeline(const std::vector<AppEntry>& entries, int level, int threads)
    : entries_(entries), results_(entries.size()), level_(level) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

CompressionPipeline::~CompressionPipeline() {
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& w : workers_) w.join();
}

CompressedFile CompressionPipeline::take(std::size_t i) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return results_[i].has_value(); });
    CompressedFile c = std::move(*results_[i]);
    results_[i].reset();
    return c;
}

void CompressionPipeline::written(std::size_t i) {
    {
        std::lock_guard<std::mutex> l(m_);
        inFlight_ -= cost(i);
        nextWrite_ = i + 1;
    }
    cv_.notify_all();
}

int64_t CompressionPipeline::cost(std::size_t i) const {
    return entries_[i].size < kStreamAbove ? entries_[i].size : 0;
}

void CompressionPipeline::work() {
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
        CompressedFile c = entries_[i].folder() ? CompressedFile() : compressFile(entries_[i], compressor);
        {
            std::lock_guard<std::mutex> l(m_);
            results_[i] = std::move(c);
        }
        cv_.notify_all();
    }
    libdeflate_free_compressor(compressor);
}

} // namespace onesetup::tools
