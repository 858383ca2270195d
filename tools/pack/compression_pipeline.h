// Files compressed by worker threads ahead of the archive writer, within a
// bound on the jobs and the bytes they hold; the writer takes the results
// strictly in archive order.
#pragma once

#include "app_tree.h"
#include "byte_buffer.h"
#include "worker_threads.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace onesetup::tools {

struct CompressedFile {
    std::string error;
    ByteBuffer bytes;         // what the archive holds: the deflate data when `deflated`, else the file as read
    uint32_t crc = 0;         // CRC-32 of the file
    bool deflated = false;
    bool streamed = false;    // too large to hold: left to the writer, which deflates it from the file
};

class CompressionPipeline {
public:
    CompressionPipeline(const std::vector<AppEntry>& entries, int level, int threads);
    ~CompressionPipeline();
    CompressionPipeline(const CompressionPipeline&) = delete;
    CompressionPipeline& operator=(const CompressionPipeline&) = delete;

    // Waits for entry i (folders come back empty).
    CompressedFile take(std::size_t i);
    // Entry i is in the archive: its bytes no longer count against the
    // bound, and its storage serves a later file.
    void written(std::size_t i, CompressedFile done);

private:
    int64_t cost(std::size_t i) const;
    void work();
    CompressedFile compress(const AppEntry& e, libdeflate_compressor* compressor, ByteBuffer& scratch);
    // A kept buffer that holds n bytes without wasting much, or none; the
    // caller holds the lock.
    ByteBuffer spareFor(std::size_t n);

    const std::vector<AppEntry>& entries_;
    std::vector<std::optional<CompressedFile>> results_;
    int level_;
    Monitor m_;
    std::size_t next_ = 0, nextWrite_ = 0;
    int64_t inFlight_ = 0;
    bool stop_ = false;
    std::multimap<std::size_t, ByteBuffer> spares_;  // by capacity
    std::size_t spareBytes_ = 0;
    std::unique_ptr<WorkerThreads> workers_;
};

} // namespace onesetup::tools
