#include "compression_pipeline.h"

#include "file_io.h"

#include <libdeflate.h>

namespace onesetup::tools {

namespace {

// Files this large are deflated by the writer in pieces instead of whole in
// a worker, so memory stays bounded whatever the application holds.
constexpr int64_t kStreamAbove = int64_t(128) << 20;
constexpr int64_t kMaxBytesInFlight = int64_t(256) << 20;
constexpr std::size_t kMaxJobsAhead = 512;

CompressedFile compressFile(const AppEntry& e, libdeflate_compressor* compressor) {
    CompressedFile c;
    if (e.size >= kStreamAbove) { c.streamed = true; return c; }
    // Whole small files are read rather than mapped: thousands of mappings
    // cost more in page faults and unmapping than one copy does.
    FileRead r = readWholeFile(utf8Path(e.source));
    if (!r.error.empty()) { c.error = unreadWhilePacking(e, r.error); return c; }
    if (r.bytes.size() != e.size) { c.error = changedWhilePacking(e, r.bytes.size()); return c; }
    c.source = r.bytes;
    c.deflate = deflateAvoidingTags(c.source, compressor);
    return c;
}

} // namespace

CompressionPipeline::CompressionPipeline(const std::vector<AppEntry>& entries, int level, int threads)
    : entries_(entries), results_(entries.size()), level_(level) {
    workers_.reset(new WorkerThreads(threads, [this] { work(); }));
}

CompressionPipeline::~CompressionPipeline() {
    {
        Locked l(m_);
        stop_ = true;
    }
    m_.notifyAll();
    workers_->join();
}

CompressedFile CompressionPipeline::take(std::size_t i) {
    Locked l(m_);
    m_.waitUntil([&] { return results_[i].has_value(); });
    CompressedFile c = std::move(*results_[i]);
    results_[i].reset();
    return c;
}

void CompressionPipeline::written(std::size_t i) {
    {
        Locked l(m_);
        inFlight_ -= cost(i);
        nextWrite_ = i + 1;
    }
    m_.notifyAll();
}

int64_t CompressionPipeline::cost(std::size_t i) const {
    return entries_[i].size < kStreamAbove ? entries_[i].size : 0;
}

void CompressionPipeline::work() {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level_);
    for (;;) {
        std::size_t i;
        {
            Locked l(m_);
            m_.waitUntil([&] {
                return stop_ || next_ >= entries_.size() ||
                       (next_ - nextWrite_ < kMaxJobsAhead && (inFlight_ < kMaxBytesInFlight || next_ == nextWrite_));
            });
            if (stop_ || next_ >= entries_.size()) break;
            i = next_++;
            inFlight_ += cost(i);
        }
        CompressedFile c = entries_[i].folder() ? CompressedFile() : compressFile(entries_[i], compressor);
        {
            Locked l(m_);
            results_[i] = std::move(c);
        }
        m_.notifyAll();
    }
    libdeflate_free_compressor(compressor);
}

} // namespace onesetup::tools
