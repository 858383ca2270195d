// Files compressed by worker threads ahead of the archive writer, within a
// bound on the jobs and the bytes they hold; the writer takes the results
// strictly in archive order.
#pragma once

#include "app_tree.h"
#include "tag_free_deflate.h"
#include "worker_threads.h"

#include "base/text.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace onesetup::tools {

struct CompressedFile {
    std::string error;
    ByteString source;        // the file's bytes, as read
    TagFreeDeflate deflate;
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
    // Entry i is in the archive: its bytes no longer count against the bound.
    void written(std::size_t i);

private:
    int64_t cost(std::size_t i) const;
    void work();

    const std::vector<AppEntry>& entries_;
    std::vector<std::optional<CompressedFile>> results_;
    int level_;
    Monitor m_;
    std::size_t next_ = 0, nextWrite_ = 0;
    int64_t inFlight_ = 0;
    bool stop_ = false;
    std::unique_ptr<WorkerThreads> workers_;
};

} // namespace onesetup::tools
