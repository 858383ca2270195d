// Byte texts in code page 936 and counted byte strings, with the small set of
// operations that the installer's logic is written in. Positions are 1-based
// and a search that finds nothing answers -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace onesetup {

// A GBK text without NUL bytes. Absent and empty are the same value.
class Text {
public:
    Text() = default;
    Text(const char* s);                // up to the first NUL; nullptr is empty
    Text(const char* p, std::size_t n); // cut at the first NUL inside
    explicit Text(const std::string& s) : Text(s.data(), s.size()) {}

    const char* c_str() const { return bytes_.c_str(); }
    const std::string& str() const { return bytes_; }
    int32_t length() const { return static_cast<int32_t>(bytes_.size()); }
    bool empty() const { return bytes_.empty(); }
    // Byte at a 1-based position, 0 past the end (the terminating NUL).
    unsigned char at(int32_t pos) const;

private:
    std::string bytes_;
};

// An immutable counted byte sequence. Cutting never copies: a part shares the
// storage of the whole, so views into a stored block stay views.
class ByteString {
public:
    ByteString() = default;
    static ByteString copyOf(const void* p, std::size_t n);
    static ByteString adopt(std::string bytes);
    // A view into memory that lives as long as `keepAlive` (or for the whole
    // process when it is null, as the program image does).
    static ByteString viewOf(const void* p, int32_t n, std::shared_ptr<const void> keepAlive = {});

    const unsigned char* data() const { return data_; }
    int32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The part [offset, offset + n) of this value, sharing its storage; the
    // caller keeps the range inside.
    ByteString slice(int32_t offset, int32_t n) const;
    std::string toString() const { return std::string(reinterpret_cast<const char*>(data_), size_); }

private:
    std::shared_ptr<const void> keep_;
    const unsigned char* data_ = nullptr;
    int32_t size_ = 0;
};

using TextList = std::vector<Text>;

int32_t textLength(const Text& t);
int compareText(const Text& a, const Text& b);
Text concatText(std::initializer_list<Text> pieces);
Text leftText(const Text& t, int32_t n);
Text rightText(const Text& t, int32_t n);
Text midText(const Text& t, int32_t start, int32_t n);
int32_t findText(const Text& hay, const Text& needle, int32_t start = 0);
int32_t findTextReverse(const Text& hay, const Text& needle);
Text textBetween(const Text& hay, const Text& open, const Text& close, int32_t start = 0,
                 int32_t* pos = nullptr);
TextList splitText(const Text& t, const Text& delimiter);
Text numberToText(int32_t n);

ByteString textToBytes(const Text& t);
Text bytesToText(const ByteString& b);
int32_t bytesLength(const ByteString& b);
bool equalBytes(const ByteString& a, const ByteString& b);
ByteString concatBytes(std::initializer_list<ByteString> pieces);
ByteString midBytes(const ByteString& b, int32_t start, int32_t n);
int32_t findBytes(const ByteString& hay, const ByteString& needle, int32_t start = 0);
ByteString bytesBetween(const ByteString& hay, const ByteString& open, const ByteString& close,
                        int32_t start = 0, int32_t* pos = nullptr);
ByteString zeroBytes(int32_t n);
int32_t readInt32(const ByteString& b);

} // namespace onesetup
