#include "compression_pipeline.h"

#include "file_io.h"
#include "tag_free_deflate.h"

#include <libdeflate.h>

#include <utility>

namespace onesetup::tools {

namespace {

// Files this large are deflated by the writer in pieces instead of whole in
// a worker, so memory stays bounded whatever the application holds.
constexpr int64_t kStreamAbove = int64_t(128) << 20;
constexpr int64_t kMaxBytesInFlight = int64_t(256) << 20;
constexpr std::size_t kMaxJobsAhead = 512;
// Buffers the writer is done with wait for the next files up to this much;
// beyond it they are freed, so idle storage stays small.
constexpr std::size_t kMaxSpareBytes = std::size_t(64) << 20;

} // namespace

// Read into storage that is not cleared first and deflated into the
// worker's scratch; whichever of the two the archive takes goes to the
// writer as it lies, and the other serves the next file.
CompressedFile CompressionPipeline::compress(const AppEntry& e, libdeflate_compressor* compressor, ByteBuffer& scratch) {
    CompressedFile c;
    if (e.size >= kStreamAbove) { c.streamed = true; return c; }
    const std::size_t size = static_cast<std::size_t>(e.size);
    ByteBuffer source;
    {
        Locked l(m_);
        source = spareFor(size + 1);
    }
    source.makeRoom(size + 1);  // one byte more shows a file that grew
    // Read, not mapped: thousands of mappings cost more in page faults and
    // unmapping than one read each, and a mapped file cut short by someone
    // else would end the tool with SIGBUS instead of a message.
    PiecesRead r = readInto(utf8Path(e.source), e.size, source.data());
    if (!r.error.empty()) { c.error = unreadWhilePacking(e, r.error); return c; }
    if (r.bytes != e.size) { c.error = changedWhilePacking(e, r.bytes); return c; }
    source.setSize(size);
    // Level 0 stores: the solid stream compresses the archive as a whole.
    if (level_ == 0) {
        c.crc = static_cast<uint32_t>(libdeflate_crc32(0, source.data(), size));
        c.bytes = std::move(source);
        return c;
    }
    DeflateOutcome d = deflateAvoidingTagsInto(source.data(), size, compressor, scratch);
    c.crc = d.crc;
    c.deflated = d.deflated;
    if (d.deflated) std::swap(source, scratch);
    c.bytes = std::move(source);
    return c;
}

ByteBuffer CompressionPipeline::spareFor(std::size_t n) {
    auto it = spares_.lower_bound(n);
    if (it == spares_.end() || it->first > 2 * n + (64 << 10)) return {};
    ByteBuffer b = std::move(it->second);
    spareBytes_ -= it->first;
    spares_.erase(it);
    return b;
}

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

void CompressionPipeline::written(std::size_t i, CompressedFile done) {
    {
        Locked l(m_);
        inFlight_ -= cost(i);
        nextWrite_ = i + 1;
        const std::size_t capacity = done.bytes.capacity();
        if (capacity > 0 && spareBytes_ + capacity <= kMaxSpareBytes) {
            spares_.emplace(capacity, std::move(done.bytes));
            spareBytes_ += capacity;
        }
    }
    m_.notifyAll();
}

int64_t CompressionPipeline::cost(std::size_t i) const {
    return entries_[i].size < kStreamAbove ? entries_[i].size : 0;
}

void CompressionPipeline::work() {
    libdeflate_compressor* compressor = level_ > 0 ? libdeflate_alloc_compressor(level_) : nullptr;
    ByteBuffer scratch;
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
        CompressedFile c = entries_[i].folder() ? CompressedFile() : compress(entries_[i], compressor, scratch);
        {
            Locked l(m_);
            results_[i] = std::move(c);
        }
        m_.notifyAll();
    }
    if (compressor) libdeflate_free_compressor(compressor);
}

} // namespace onesetup::tools
