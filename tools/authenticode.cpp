#include "authenticode.h"

#include "base/bytes.h"

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>

namespace onesetup::tools {

namespace {

constexpr uint32_t kSecurityDirectory = 4;
constexpr uint16_t kPkcsSignedData = 2;

std::string subjectOf(X509* certificate) {
    BIO* out = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(out, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV & ~ASN1_STRFLGS_ESC_MSB);
    char* text = nullptr;
    long n = BIO_get_mem_data(out, &text);
    std::string subject(text, static_cast<std::size_t>(n));
    BIO_free(out);
    return subject;
}

} // namespace

SignatureRead readSignature(const ByteString& file) {
    SignatureRead r;
    const unsigned char* p = file.data();
    const uint64_t size = static_cast<uint64_t>(file.size());
    if (size < 64) return r;
    uint32_t coff = readLe32(p + 0x3C);
    if (uint64_t(coff) + 26 > size) return r;
    uint32_t optional = coff + 24, optionalSize = readLe16(p + coff + 20);
    uint16_t magic = readLe16(p + optional);
    uint32_t dirs = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    uint64_t entry = uint64_t(optional) + dirs + 8 * kSecurityDirectory;
    if (!dirs || optionalSize < dirs + 8 * (kSecurityDirectory + 1) || entry + 8 > size) return r;
    // The one data directory that holds a file offset rather than an address.
    uint32_t at = readLe32(p + entry), length = readLe32(p + entry + 4);
    if (at == 0 || length == 0) return r;
    r.signedFile = true;
    if (uint64_t(at) + length > size || length < 8) { r.error = "the certificate table runs past the end of the file"; return r; }
    uint32_t certLength = readLe32(p + at);
    uint16_t type = readLe16(p + at + 6);
    if (certLength < 8 || certLength > length || type != kPkcsSignedData) {
        r.error = "the certificate table holds no PKCS#7 signature";
        return r;
    }
    const unsigned char* der = p + at + 8;
    PKCS7* signature = d2i_PKCS7(nullptr, &der, certLength - 8);
    if (!signature) { r.error = "the signature is not PKCS#7 signed data"; return r; }
    STACK_OF(X509)* signers = PKCS7_get0_signers(signature, nullptr, 0);
    if (signers && sk_X509_num(signers) > 0) r.signer = subjectOf(sk_X509_value(signers, 0));
    else r.error = "the signature names no signer";
    sk_X509_free(signers);
    PKCS7_free(signature);
    return r;
}

} // namespace onesetup::tools
