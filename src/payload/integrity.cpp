/*
 * Hashes bytes with MD5 and builds the text that seals a payload's install-data section. A
 * section's digest goes through integrityTextFromDigest, which hashes twice more over the salt and
 * the earlier digests. Callers holding a large section feed Md5Stream piece by piece and enter the
 * chain with the finished digest.
 */
#include "payload/integrity.h"

#define OPENSSL_SUPPRESS_DEPRECATED
// The low-level MD5 interface keeps the stub small: the EVP layer would pull in
// provider and algorithm tables that this check never uses.
#include <openssl/md5.h>

#include <cstring>

namespace onesetup {

const char* const kIntegritySalt =
    // onesetup 安装数据校验盐值：构建工具与安装程序共用此文字，改动一字即令校验失败。
    "onesetup \xB0\xB2\xD7\xB0\xCA\xFD\xBE\xDD\xD0\xA3\xD1\xE9\xD1\xCE\xD6\xB5\xA3\xBA\xB9\xB9\xBD\xA8\xB9\xA4\xBE\xDF\xD3\xEB\xB0\xB2\xD7\xB0\xB3\xCC\xD0\xF2\xB9\xB2\xD3\xC3\xB4\xCB\xCE\xC4\xD7\xD6\xA3\xAC\xB8\xC4\xB6\xAF\xD2\xBB\xD7\xD6\xBC\xB4\xC1\xEE\xD0\xA3\xD1\xE9\xCA\xA7\xB0\xDC\xA1\xA3";

static_assert(sizeof(MD5_CTX) <= 128, "MD5 context must fit the stream's storage");

Md5Stream::Md5Stream() { MD5_Init(reinterpret_cast<MD5_CTX*>(ctx_)); }
Md5Stream::~Md5Stream() { std::memset(ctx_, 0, sizeof ctx_); }

void Md5Stream::add(const void* p, std::size_t n) {
    if (n) MD5_Update(reinterpret_cast<MD5_CTX*>(ctx_), p, n);
}

// Call this once, after the last add: MD5_Final ends the context and nothing here starts it again.
Text Md5Stream::finishAsText() {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, reinterpret_cast<MD5_CTX*>(ctx_));
    static const char hex[] = "0123456789abcdef";
    char out[2 * MD5_DIGEST_LENGTH];
    for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return Text(out, sizeof out);
}

Text md5Text(const ByteString& b) {
    Md5Stream s;
    s.add(b.data(), static_cast<std::size_t>(b.size()));
    return s.finishAsText();
}

// The buffer `a` grows rather than restarts, so d3 covers the salt, d1, its tail and d2 twice. The
// result is 7 + 13 + 32 + 5 = 57 characters.
Text integrityTextFromDigest(const Text& d1) {
    ByteString a = textToBytes(Text(kIntegritySalt));
    Text r = rightText(d1, kIntegrityK1);
    a = concatBytes({a, textToBytes(concatText({d1, r}))});
    Text d2 = md5Text(a);
    r = concatText({r, rightText(d2, kIntegrityK2)});
    a = concatBytes({a, textToBytes(concatText({d2, d2}))});
    Text d3 = md5Text(a);
    return concatText({r, d3, rightText(d3, kIntegrityK3)});
}

Text computeIntegrityText(const ByteString& section) { return integrityTextFromDigest(md5Text(section)); }

} // namespace onesetup
