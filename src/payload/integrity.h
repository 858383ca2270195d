// The salted MD5 chain that seals the install-data section of a payload.
#pragma once

#include "base/text.h"

namespace onesetup {

// Shared with every builder: changing any of these breaks all existing payloads.
extern const char* const kIntegritySalt;  // 79 bytes, GBK
constexpr int kIntegrityK1 = 7;
constexpr int kIntegrityK2 = 13;
constexpr int kIntegrityK3 = 5;
constexpr int kIntegrityTextLength = kIntegrityK1 + kIntegrityK2 + 32 + kIntegrityK3;

// Incremental MD5 so that a large section can be hashed in place, in pieces.
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;
    void add(const void* p, std::size_t n);
    Text finishAsText();  // 32 lowercase hex digits

private:
    alignas(16) unsigned char ctx_[128];
};

Text md5Text(const ByteString& b);
Text computeIntegrityText(const ByteString& section);
// The same chain, for a caller that has already digested the section.
Text integrityTextFromDigest(const Text& sectionMd5);

} // namespace onesetup
