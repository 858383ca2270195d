// Storage for a file's bytes on their way into the archive. Unlike a
// std::string or std::vector it is never zero-filled: each byte is written by
// a read or the compressor before anything reads it, and the fill, with the
// page faults of touching fresh memory, cost a third of a pack's time.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace onesetup::tools {

class ByteBuffer {
public:
    ByteBuffer() = default;
    // A buffer moved from is left empty, its capacity with its storage.
    ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        if (this == &other) return *this;
        bytes_ = std::move(other.bytes_);
        capacity_ = other.capacity_;
        size_ = other.size_;
        other.capacity_ = other.size_ = 0;
        return *this;
    }

    unsigned char* data() { return bytes_.get(); }
    const unsigned char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // Room for n bytes; what the buffer held is not kept when it has to grow.
    void makeRoom(std::size_t n) {
        if (n <= capacity_) return;
        bytes_.reset(new unsigned char[n]);  // default-initialised: not filled
        capacity_ = n;
        size_ = 0;
    }
    // How many of the bytes written count; at most the capacity.
    void setSize(std::size_t n) { size_ = n; }
    void assign(const unsigned char* p, std::size_t n) {
        makeRoom(n);
        if (n) std::memcpy(bytes_.get(), p, n);
        size_ = n;
    }

    // The storage, handed over; the buffer is left empty.
    unsigned char* release() {
        capacity_ = size_ = 0;
        return bytes_.release();
    }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t capacity_ = 0, size_ = 0;
};

} // namespace onesetup::tools
