/*
 * Reads the Authenticode signature inside a PE file, and compares a signed file with the one
 * handed to the signer. Both public functions begin with certificateDirectory, which finds the two
 * header fields that signing changes. readSignature then bounds the certificate table, parses its
 * PKCS#7 data and makes two checks: the file's digest against the one in the signed content, and
 * the signer's signature against that content. Each step relies on bounds or pointers the step
 * before it established, so their order matters. signedDifference compares offsets and bytes alone
 * and never parses the signature.
 */
#include "authenticode.h"

#include "base/bytes.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace onesetup::tools {

namespace {

constexpr uint32_t kSecurityDirectory = 4;
constexpr uint16_t kPkcsSignedData = 2;
const char kIndirectDataObject[] = "1.3.6.1.4.1.311.2.1.4";  // SpcIndirectDataContent

std::string subjectOf(X509* certificate) {
    BIO* out = BIO_new(BIO_s_mem());
    // XN_FLAG_RFC2253 alone would print the name's parts in reverse and escape bytes above 127.
    // With the two flags cleared, the parts keep the certificate's order and UTF-8 stays readable.
    X509_NAME_print_ex(out, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV & ~ASN1_STRFLGS_ESC_MSB);
    char* text = nullptr;
    // The text lies in the BIO's own buffer without a closing zero, so it is copied by length
    // before BIO_free.
    long n = BIO_get_mem_data(out, &text);
    std::string subject(text, static_cast<std::size_t>(n));
    BIO_free(out);
    return subject;
}

// Where the fields the digest leaves out lie.
struct SignedLayout {
    // Offsets from the start of the file, in rising order: checksumAt + 4 <= directoryAt and
    // directoryAt + 8 <= tableAt. fileDigest subtracts them unsigned, so a layout out of order
    // would wrap to a huge length.
    uint32_t checksumAt = 0, directoryAt = 0, tableAt = 0;
};

// The Authenticode digest of the file as signing tools compute it: every
// byte before the certificate table except the checksum and the table's own
// directory entry.
std::string fileDigest(const ByteString& file, const SignedLayout& l, const EVP_MD* md) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const unsigned char* p = file.data();
    EVP_DigestInit_ex(ctx.get(), md, nullptr);
    // With the checksum at 216, the entry at 280 and the table at 1000, the three updates hash
    // bytes 0 to 215, 220 to 279 and 288 to 999.
    EVP_DigestUpdate(ctx.get(), p, l.checksumAt);
    EVP_DigestUpdate(ctx.get(), p + l.checksumAt + 4, l.directoryAt - (l.checksumAt + 4));
    EVP_DigestUpdate(ctx.get(), p + l.directoryAt + 8, l.tableAt - (l.directoryAt + 8));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
}

// The content a signature signs: SpcIndirectDataContent, a SEQUENCE of the
// kind of file and the DigestInfo of its digest. What is hashed for the
// signer is the content without its own SEQUENCE header.
struct IndirectData {
    // Points into the PKCS7 it was read from, so it must not be used after that is freed; `digest`
    // is a copy.
    const unsigned char* body = nullptr;
    long bodyLength = 0;
    const EVP_MD* md = nullptr;
    std::string digest;
    std::string error;
};

IndirectData indirectDataOf(PKCS7* signature) {
    IndirectData d;
    PKCS7* contents = signature->d.sign->contents;
    char type[64] = {};
    // The last argument 1 asks for the dotted number even where OpenSSL knows a name for the type.
    // The type is compared before d.other is read, because d is a union whose valid member depends
    // on it.
    if (!contents || OBJ_obj2txt(type, sizeof type, contents->type, 1) <= 0 || std::strcmp(type, kIndirectDataObject) != 0 ||
        !contents->d.other || contents->d.other->type != V_ASN1_SEQUENCE) {
        d.error = "the signature signs no file digest";
        return d;
    }
    const ASN1_STRING* sequence = contents->d.other->value.sequence;
    const unsigned char* p = ASN1_STRING_get0_data(sequence);
    long length = 0;
    int tag = 0, cls = 0;
    const long all = ASN1_STRING_length(sequence);
    // ASN1_get_object moves p past the header and reports failure in bit 0x80, also when the
    // length runs past `all`. Afterwards p stands at the first byte hashed for the signer.
    if (ASN1_get_object(&p, &length, &tag, &cls, all) & 0x80 || tag != V_ASN1_SEQUENCE) {
        d.error = "the signed file digest cannot be read";
        return d;
    }
    d.body = p;
    d.bodyLength = length;
    // Past the first element (the kind of file) to the DigestInfo.
    const unsigned char* q = p;
    long first = 0;
    if (ASN1_get_object(&q, &first, &tag, &cls, length) & 0x80) {
        d.error = "the signed file digest cannot be read";
        return d;
    }
    q += first;
    // If the content is 60 bytes and its first element takes 2 + 23, q - p is 25 and 35 bytes
    // remain for the DigestInfo, which X509_SIG has the shape of.
    const long rest = length - (q - p);
    std::unique_ptr<X509_SIG, void (*)(X509_SIG*)> info(d2i_X509_SIG(nullptr, &q, rest), X509_SIG_free);
    if (!info) {
        d.error = "the signed file digest cannot be read";
        return d;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_get0(info.get(), &algorithm, &digest);
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    // The signature chooses the algorithm, and readSignature hashes the file with the same one.
    // The EVP_MD does not belong to `info`, so it stays valid once that is freed.
    d.md = EVP_get_digestbyobj(object);
    if (!d.md) {
        d.error = "the signed file digest uses an unknown algorithm";
        return d;
    }
    d.digest.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest)),
                    static_cast<std::size_t>(ASN1_STRING_length(digest)));
    return d;
}

// Whether the signer's signature holds over what it signed, its own
// certificate taken as given.
bool signatureHolds(PKCS7* signature, const IndirectData& d) {
    BIO* content = BIO_new_mem_buf(d.body, static_cast<int>(d.bodyLength));
    // PKCS7_NOVERIFY skips the certificate chain only; the signature over `content` is still
    // checked.
    const int ok = PKCS7_verify(signature, nullptr, nullptr, content, nullptr, PKCS7_NOVERIFY);
    BIO_free(content);
    // A failed check leaves entries in OpenSSL's error queue, where a later call's error handling
    // could find them.
    ERR_clear_error();
    return ok == 1;
}

// Where a PE file keeps its checksum and its certificate directory entry,
// and what that entry says.
struct CertificateDirectory {
    bool found = false;  // the file has the headers that hold one
    uint32_t checksumAt = 0, entryAt = 0;
    uint32_t at = 0, length = 0;
};

CertificateDirectory certificateDirectory(const ByteString& file) {
    CertificateDirectory d;
    const unsigned char* p = file.data();
    const uint64_t size = static_cast<uint64_t>(file.size());
    if (size < 64) return d;
    // Offsets taken from the file are added in 64 bits before they are compared with its size, so
    // a value near 4 GiB cannot wrap past the check.
    uint32_t coff = readLe32(p + 0x3C);
    if (uint64_t(coff) + 26 > size) return d;
    uint32_t optional = coff + 24, optionalSize = readLe16(p + coff + 20);
    if (uint64_t(optional) + 2 > size) return d;
    uint16_t magic = readLe16(p + optional);
    // PE32 (0x10B) and PE32+ (0x20B) place their data directories 96 and 112 bytes into the
    // optional header. With that header at 152, the entry lies at 152 + 96 + 32 = 280 or 152 + 112
    // + 32 = 296.
    uint32_t dirs = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    uint64_t entry = uint64_t(optional) + dirs + 8 * kSecurityDirectory;
    if (!dirs || optionalSize < dirs + 8 * (kSecurityDirectory + 1) || entry + 8 > size) return d;
    d.found = true;
    d.checksumAt = optional + 64;
    d.entryAt = static_cast<uint32_t>(entry);
    // The one data directory that holds a file offset rather than an address.
    d.at = readLe32(p + entry);
    d.length = readLe32(p + entry + 4);
    return d;
}

} // namespace

SignatureRead readSignature(const ByteString& file) {
    SignatureRead r;
    const unsigned char* p = file.data();
    const uint64_t size = static_cast<uint64_t>(file.size());
    const CertificateDirectory directory = certificateDirectory(file);
    if (!directory.found) return r;
    const uint32_t optional = directory.checksumAt - 64;
    const uint64_t entry = directory.entryAt;
    const uint32_t at = directory.at, length = directory.length;
    // An unsigned file is no error: signedFile stays false and all the texts stay empty.
    if (at == 0 || length == 0) return r;
    r.signedFile = true;
    if (uint64_t(at) + length > size || length < 8) {
        r.error = "cut short: the certificate table runs past the end of the file";
        return r;
    }
    // Keeps the last stretch fileDigest hashes from getting a negative length.
    if (at < entry + 8) { r.error = "the certificate table lies inside the headers"; return r; }
    // The digest covers what lies before the table only: bytes after it
    // would travel unsigned, and signing tools refuse such a file.
    if (uint64_t(at) + length < size) {
        r.error = std::to_string(size - (uint64_t(at) + length)) +
                  " bytes follow the certificate table, which must end the file";
        return r;
    }
    uint32_t certLength = readLe32(p + at);
    uint16_t type = readLe16(p + at + 6);
    // The entry's length counts its own 8-byte header, hence certLength - 8 for the DER. It may be
    // less than the table's length.
    if (certLength < 8 || certLength > length || type != kPkcsSignedData) {
        r.error = "the certificate table holds no PKCS#7 signature";
        return r;
    }
    const unsigned char* der = p + at + 8;
    std::unique_ptr<PKCS7, void (*)(PKCS7*)> signature(d2i_PKCS7(nullptr, &der, certLength - 8), PKCS7_free);
    if (!signature || !PKCS7_type_is_signed(signature.get())) { r.error = "the signature is not PKCS#7 signed data"; return r; }
    // The list is new, but its certificates still belong to the signature, so sk_X509_free
    // releases the list alone.
    STACK_OF(X509)* signers = PKCS7_get0_signers(signature.get(), nullptr, 0);
    if (signers && sk_X509_num(signers) > 0) r.signer = subjectOf(sk_X509_value(signers, 0));
    else r.error = "the signature names no signer";
    sk_X509_free(signers);
    if (!r.error.empty()) return r;

    const IndirectData signedData = indirectDataOf(signature.get());
    // The signer is known by now, so failures from here on go to `mismatch` and leave `error`
    // empty.
    if (!signedData.error.empty()) { r.mismatch = signedData.error; return r; }
    const SignedLayout layout{optional + 64, static_cast<uint32_t>(entry), at};
    // The digest ties the file to the signed content, and the signature ties that content to the
    // signer's key; neither check is enough alone.
    if (fileDigest(file, layout, signedData.md) != signedData.digest)
        r.mismatch = "the file's bytes are not those that were signed";
    else if (!signatureHolds(signature.get(), signedData))
        r.mismatch = "the signature over the file's digest does not hold";
    return r;
}

} // namespace onesetup::tools

namespace onesetup::tools {

std::string signedDifference(const ByteString& handed, const ByteString& signedFile) {
    const CertificateDirectory before = certificateDirectory(handed), after = certificateDirectory(signedFile);
    if (!before.found || !after.found) return "it is no Windows executable";
    if (before.at != 0 || before.length != 0) return "the installer handed to the signer was signed already";
    if (after.at == 0 || after.length == 0) return "it carries no signature";
    // The stretches skipped below use the handed file's offsets, so these must be equal for the
    // skips to fit both files.
    if (after.checksumAt != before.checksumAt || after.entryAt != before.entryAt)
        return "its headers are not those of the installer handed to the signer";
    // For a handed file of 1001 bytes the table may start at 1001 to 1008. The test for a smaller
    // offset comes first, so that the subtraction cannot wrap.
    const uint64_t handedSize = static_cast<uint64_t>(handed.size()), size = static_cast<uint64_t>(signedFile.size());
    // Signing tools pad the file to eight bytes before the table; nothing else may come between.
    if (after.at < handedSize || after.at - handedSize >= 8)
        return "its certificate table does not follow the installer handed to the signer";
    if (uint64_t(after.at) + after.length != size)
        return "its certificate table does not end the file";
    const unsigned char* a = handed.data();
    const unsigned char* b = signedFile.data();
    // An empty stretch counts as equal. The stretches end at handedSize at the latest, and the
    // checks above showed that the signed file reaches that far.
    auto same = [&](uint64_t from, uint64_t to) {
        return to <= from || std::memcmp(a + from, b + from, static_cast<std::size_t>(to - from)) == 0;
    };
    if (!same(0, before.checksumAt) || !same(before.checksumAt + 4, before.entryAt) ||
        !same(before.entryAt + 8, handedSize))
        return "its bytes before the signature are not those of the installer handed to the signer";
    for (uint64_t i = handedSize; i < after.at; ++i)
        if (b[i] != 0) return "its bytes before the signature are not those of the installer handed to the signer";
    return {};
}

} // namespace onesetup::tools
