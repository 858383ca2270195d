/*
 * Converts text between UTF-8 and GBK and checks or repairs UTF-8 for messages. Each platform has
 * its own `convert`, on the Windows code page calls or on iconv, behind the same two wrappers. The
 * UTF-8 helpers below are shared: firstNonGbkCharacter uses isUtf8 and utf8ToGbk to find the
 * character that made a conversion fail. Nothing is kept between calls.
 */
#include "gbk.h"

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace onesetup::tools {

#ifdef _WIN32

namespace {
// Goes through UTF-16, counting before filling in both steps. Malformed input fails in the first
// step. The return value decides whether `out` may be used, since a lossy conversion has already
// filled it with replacement characters.
bool convert(const std::string& in, UINT from, UINT to, std::string* out) {
    out->clear();
    if (in.empty()) return true;
    int wn = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (wn <= 0) return false;
    std::wstring w(static_cast<std::size_t>(wn), L'\0');
    MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), &w[0], wn);
    BOOL lossy = FALSE;
    // For UTF-8 the API rejects a used-default pointer, so it is passed only when the target is a
    // code page.
    BOOL* lossyFlag = to == CP_UTF8 ? nullptr : &lossy;
    // Without this flag Windows quietly writes "a" for "à" and the like,
    // where the Linux build refuses the character.
    DWORD flags = to == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(to, flags, w.data(), wn, nullptr, 0, nullptr, lossyFlag);
    if (n <= 0) return false;
    out->resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(to, flags, w.data(), wn, &(*out)[0], n, nullptr, lossyFlag);
    return !lossy;
}
} // namespace

bool utf8ToGbk(const std::string& in, std::string* out) { return convert(in, CP_UTF8, 936, out); }
bool gbkToUtf8(const std::string& in, std::string* out) { return convert(in, 936, CP_UTF8, out); }

#else

namespace {
bool convert(const std::string& in, const char* from, const char* to, std::string* out) {
    out->clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four bytes per input byte is ample: a two-byte GBK character becomes at most three bytes of
    // UTF-8, and the other direction does not grow. The 16 extra bytes keep the buffer non-empty
    // for empty input.
    std::string buf(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = &buf[0];
    std::size_t dstLeft = buf.size();
    // Success needs all input consumed; a sequence cut off at the end makes iconv return -1.
    bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) && srcLeft == 0;
    iconv_close(cd);
    if (ok) out->assign(buf.data(), buf.size() - dstLeft);
    return ok;
}
} // namespace

bool utf8ToGbk(const std::string& in, std::string* out) { return convert(in, "UTF-8", "GBK", out); }
bool gbkToUtf8(const std::string& in, std::string* out) { return convert(in, "GBK", "UTF-8", out); }

#endif

std::string firstNonGbkCharacter(const std::string& in) {
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        // The lead byte's high bits give the length: 110 means 2, 1110 means 3, 11110 means 4. A
        // stray continuation byte gives 0.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > in.size() || !isUtf8(in.substr(i, len))) return "not valid UTF-8";
        std::string ch = in.substr(i, len), out;
        if (!utf8ToGbk(ch, &out)) {
            // The mask drops the length bits and each further byte adds six. F0 9F 98 80 goes 0,
            // 0x1F, 0x7D8, 0x1F600.
            uint32_t cp = len == 1 ? c : c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
            char buf[16];
            std::snprintf(buf, sizeof buf, "U+%04X ", cp);
            return buf + ch;
        }
        i += len;
    }
    return {};
}

bool isUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t >> 6) != 2) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // The smallest value that needs n bytes, indexed by n. C0 80 decodes to 0, below 0x80, and
        // is refused as overlong.
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// At each position it takes the shortest well-formed sequence of up to four bytes, which is one
// character. If there is none, it shows a single byte and goes on with the next: 61 FF 62 becomes
// a\xFFb, with the b kept.
std::string withBadBytesShown(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        while (n <= 4 && i + n <= s.size() && !isUtf8(s.substr(i, n))) ++n;
        if (n <= 4 && i + n <= s.size()) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[i]));
        out += buf;
        ++i;
    }
    return out;
}

// Picks the length from the value and splits it into six-bit groups: U+20AC gives E2 82 AC. There
// is no range check, so the caller must pass a valid code point that is not a surrogate.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace onesetup::tools
