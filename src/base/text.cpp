/*
 * Implements two value types: Text, a byte string that is searched character by character, and
 * ByteString, an immutable block whose copies and slices share one owner. Positions count bytes
 * from 1, and a failed search answers -1. Text searches step over two-byte characters so that a
 * trail byte never starts a match, while byte searches look at every offset. The cutting functions
 * clip lengths that run past the end, and the "between" functions are built from a search for each
 * marker and a cut.
 */
#include "base/text.h"

#include "base/gbk.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace onesetup {

namespace {

// Step to the next character start: two bytes after a high-bit byte. A
// high-bit byte that is the last one (followed by the terminating NUL) ends
// the scan, which the caller sees as a position past `len + 1`.
int32_t nextCharacter(const Text& t, int32_t p) {
    if (!isHighBitLeadByte(t.at(p))) return p + 1;
    if (p >= t.length()) return INT32_MAX;
    return p + 2;
}

// Does no bounds check: the caller keeps p at or below the last position where the needle still
// fits.
bool matchesAt(const Text& hay, int32_t p, const Text& needle) {
    return std::memcmp(hay.c_str() + p - 1, needle.c_str(), needle.str().size()) == 0;
}

int32_t firstPosition(int32_t start) { return start < 1 ? 1 : start; }

} // namespace

Text::Text(const char* s) {
    if (s) bytes_.assign(s);
}

// Stops at the first NUL within n bytes, so the five bytes "ab\0cd" become "ab".
Text::Text(const char* p, std::size_t n) {
    if (!p || n == 0) return;
    const void* nul = std::memchr(p, 0, n);
    bytes_.assign(p, nul ? static_cast<const char*>(nul) - p : n);
}

// Position 0 or one past the end reads as 0, which is no lead byte, so a scan there advances by
// one.
unsigned char Text::at(int32_t pos) const {
    if (pos < 1 || pos > length()) return 0;
    return static_cast<unsigned char>(bytes_[pos - 1]);
}

ByteString ByteString::copyOf(const void* p, std::size_t n) {
    if (!p || n == 0) return {};
    return adopt(std::string(static_cast<const char*>(p), n));
}

ByteString ByteString::adopt(std::string bytes) {
    if (bytes.empty()) return {};
    // Sizes are held as int32_t, so a larger block ends the program instead of being cut.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) std::abort();
    // Not make_shared: without RTTI its control block asks the C++ runtime
    // for type identity, and that one call links the runtime's exception
    // machinery into the installer.
    std::shared_ptr<const std::string> owned(new std::string(std::move(bytes)));
    ByteString b;
    // The pointer stays good after the move below, because moving the shared_ptr doesn't move the
    // string it owns.
    b.data_ = reinterpret_cast<const unsigned char*>(owned->data());
    b.size_ = static_cast<int32_t>(owned->size());
    b.keep_ = std::move(owned);
    return b;
}

// Copies nothing: keepAlive must hold the memory for as long as any copy or slice of the view
// exists.
ByteString ByteString::viewOf(const void* p, int32_t n, std::shared_ptr<const void> keepAlive) {
    if (!p || n <= 0) return {};
    ByteString b;
    b.data_ = static_cast<const unsigned char*>(p);
    b.size_ = n;
    b.keep_ = std::move(keepAlive);
    return b;
}

// Checks neither offset nor end against the size; midBytes clips both before calling. The slice
// shares the owner, so even a small one keeps the whole block in memory.
ByteString ByteString::slice(int32_t offset, int32_t n) const {
    if (n <= 0) return {};
    ByteString b = *this;
    b.data_ = data_ + offset;
    b.size_ = n;
    return b;
}

int32_t textLength(const Text& t) { return t.length(); }

// Orders by unsigned byte value, not by locale, and puts a prefix first: "ab" against "abc" gives
// -1.
int compareText(const Text& a, const Text& b) {
    std::size_t la = a.str().size(), lb = b.str().size();
    int c = std::memcmp(a.c_str(), b.c_str(), la < lb ? la : lb);
    if (c != 0) return c < 0 ? -1 : 1;
    if (la == lb) return 0;
    return la < lb ? -1 : 1;
}

Text concatText(std::initializer_list<Text> pieces) {
    std::string out;
    for (const Text& p : pieces) out += p.str();
    return Text(out);
}

Text leftText(const Text& t, int32_t n) {
    if (n <= 0) return {};
    return Text(t.c_str(), n < t.length() ? n : t.length());
}

Text rightText(const Text& t, int32_t n) {
    if (n <= 0) return {};
    int32_t k = n < t.length() ? n : t.length();
    return Text(t.c_str() + (t.length() - k), k);
}

// A start outside the text gives an empty result, while a long n is clipped: "hello" from 4 for 10
// gives "lo".
Text midText(const Text& t, int32_t start, int32_t n) {
    if (start < 1 || start > t.length() || n <= 0) return {};
    int32_t avail = t.length() - start + 1;
    return Text(t.c_str() + start - 1, n < avail ? n : avail);
}

// The start must be the first byte of a character, since the scan tells characters apart only from
// there on. In the bytes 0xD5 0x5C a search for "\\" steps from 1 to 3 and finds nothing. An empty
// needle gives 1, not start, as long as start lies inside the text.
int32_t findText(const Text& hay, const Text& needle, int32_t start) {
    int32_t p = firstPosition(start);
    if (needle.empty()) return p <= hay.length() ? 1 : -1;
    int32_t last = hay.length() - needle.length() + 1;  // last candidate that fits
    while (p <= last) {
        if (matchesAt(hay, p, needle)) return p;
        p = nextCharacter(hay, p);
    }
    return -1;
}

// Scans forward and keeps the last hit, because character boundaries can't be told reliably from
// the end. Hits may overlap: "aa" in "aaa" is found at 2.
int32_t findTextReverse(const Text& hay, const Text& needle) {
    if (needle.empty()) return hay.empty() ? -1 : 1;
    int32_t found = -1;
    int32_t last = hay.length() - needle.length() + 1;
    for (int32_t p = 1; p <= last; p = nextCharacter(hay, p))
        if (matchesAt(hay, p, needle)) found = p;
    return found;
}

// On success pos gets the start of the result, not the place after the closing marker: "a[bc]d"
// gives "bc" and 3. It is -1 when either marker is absent, which tells that case from an empty
// result such as "[]".
Text textBetween(const Text& hay, const Text& open, const Text& close, int32_t start, int32_t* pos) {
    int32_t ignored = 0;
    int32_t& at = pos ? *pos : ignored;
    int32_t p = findText(hay, open, start);
    if (p == -1) { at = -1; return {}; }
    at = p + open.length();
    int32_t q = findText(hay, close, at);
    if (q == -1) { at = -1; return {}; }
    return midText(hay, at, q - at);
}

// Empty fields are kept except after a final delimiter: "a,,b," gives "a", "" and "b".
TextList splitText(const Text& t, const Text& delimiter) {
    TextList out;
    if (t.empty()) return out;
    if (delimiter.empty()) { out.push_back(t); return out; }
    int32_t fieldStart = 1, p = 1;
    int32_t last = t.length() - delimiter.length() + 1;
    while (p <= last) {
        if (matchesAt(t, p, delimiter)) {
            out.push_back(Text(t.c_str() + fieldStart - 1, p - fieldStart));
            p += delimiter.length();
            fieldStart = p;
        } else {
            p = nextCharacter(t, p);
        }
    }
    if (fieldStart <= t.length()) out.push_back(Text(t.c_str() + fieldStart - 1, t.length() - fieldStart + 1));
    return out;
}

Text numberToText(int32_t n) {
    char buf[16];
    char* e = buf + sizeof buf;
    char* p = e;
    // Widened first, since -2147483648 has no positive counterpart in 32 bits.
    int64_t v = n;
    bool negative = v < 0;
    if (negative) v = -v;
    // Digits are written backwards from the buffer's end; testing afterwards lets 0 yield one
    // digit.
    do { *--p = static_cast<char>('0' + v % 10); v /= 10; } while (v != 0);
    if (negative) *--p = '-';
    return Text(p, static_cast<std::size_t>(e - p));
}

ByteString textToBytes(const Text& t) { return ByteString::copyOf(t.c_str(), t.str().size()); }

// The result ends at the first NUL byte, so binary data doesn't survive the trip to Text and back.
Text bytesToText(const ByteString& b) {
    return Text(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(b.size()));
}

int32_t bytesLength(const ByteString& b) { return b.size(); }

bool equalBytes(const ByteString& a, const ByteString& b) {
    if (a.size() != b.size()) return false;
    return a.size() == 0 || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size())) == 0;
}

ByteString concatBytes(std::initializer_list<ByteString> pieces) {
    // Summed in 64 bits so that the limit check below sees the true total.
    int64_t total = 0;
    const ByteString* only = nullptr;
    int nonEmpty = 0;
    for (const ByteString& p : pieces) {
        total += p.size();
        if (!p.empty()) { only = &p; ++nonEmpty; }
    }
    if (total == 0) return {};
    if (nonEmpty == 1) return *only;  // immutable, so sharing is the same value
    if (total > INT32_MAX) std::abort();
    std::string out;
    out.reserve(static_cast<std::size_t>(total));
    for (const ByteString& p : pieces)
        out.append(reinterpret_cast<const char*>(p.data()), static_cast<std::size_t>(p.size()));
    return ByteString::adopt(std::move(out));
}

// Unlike midText, this moves a start outside the range to its nearest end: 0 reads from the first
// byte, and anything past the end gives an empty result. For 5 bytes, start 4 and n 10 become
// slice(3, 2).
ByteString midBytes(const ByteString& b, int32_t start, int32_t n) {
    int32_t len = b.size();
    if (start < 1) start = 1;
    if (start > len + 1) start = len + 1;
    if (n < 0) n = 0;
    int32_t avail = len - start + 1;
    return b.slice(start - 1, n < avail ? n : avail);
}

// An empty needle is never found, unlike in findText. memchr jumps to each candidate first byte
// and memcmp checks the rest; no candidate lies past lastStart, so the comparison stays inside
// hay.
int32_t findBytes(const ByteString& hay, const ByteString& needle, int32_t start) {
    int32_t p = firstPosition(start);
    int32_t len = hay.size(), nlen = needle.size();
    if (nlen == 0 || p > len || len - p + 1 < nlen) return -1;
    const unsigned char* base = hay.data();
    const unsigned char* cur = base + p - 1;
    const unsigned char* lastStart = base + (len - nlen);
    const unsigned char first = needle.data()[0];
    while (cur <= lastStart) {
        const void* hit = std::memchr(cur, first, static_cast<std::size_t>(lastStart - cur + 1));
        if (!hit) return -1;
        cur = static_cast<const unsigned char*>(hit);
        if (std::memcmp(cur + 1, needle.data() + 1, static_cast<std::size_t>(nlen - 1)) == 0)
            return static_cast<int32_t>(cur - base) + 1;
        ++cur;
    }
    return -1;
}

// Reports pos as textBetween does, but an empty marker counts as not found.
ByteString bytesBetween(const ByteString& hay, const ByteString& open, const ByteString& close,
                        int32_t start, int32_t* pos) {
    int32_t ignored = 0;
    int32_t& at = pos ? *pos : ignored;
    int32_t p = findBytes(hay, open, start);
    if (p == -1) { at = -1; return {}; }
    at = p + open.size();
    int32_t q = findBytes(hay, close, at);
    if (q == -1) { at = -1; return {}; }
    return midBytes(hay, at, q - at);
}

ByteString zeroBytes(int32_t n) {
    if (n <= 0) return {};
    return ByteString::adopt(std::string(static_cast<std::size_t>(n), '\0'));
}

// Reads little-endian and takes missing high bytes as 0: the two bytes FE FF give 65534, not -2.
int32_t readInt32(const ByteString& b) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && i < b.size(); ++i) v |= static_cast<uint32_t>(b.data()[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

} // namespace onesetup
