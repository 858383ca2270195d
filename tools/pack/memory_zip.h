// The archive written in memory: it goes into the installer next, so a file
// in between would only be written and read once more.
#pragma once

#include "app_tree.h"
#include "compression_pipeline.h"

#include "base/text.h"

#include <memory>
#include <string>

namespace onesetup::tools {

class MemoryZipWriter {
public:
    // `expectedSize` is reserved up front, to spare copies as the archive grows.
    explicit MemoryZipWriter(std::size_t expectedSize);
    ~MemoryZipWriter();
    MemoryZipWriter(const MemoryZipWriter&) = delete;
    MemoryZipWriter& operator=(const MemoryZipWriter&) = delete;

    bool ok() const;
    // One entry, with the GBK name, time and attributes of `e`; an error
    // message naming the entry on failure.
    std::string add(const AppEntry& e, const CompressedFile& c, int level);
    // Writes the central directory; an error message on failure.
    std::string finish();
    // The archive's bytes, after finish().
    ByteString bytes();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace onesetup::tools
