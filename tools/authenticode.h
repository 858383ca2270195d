// The Authenticode signature an installer carries: the certificate table
// (PE data directory 4) holding a PKCS#7 signed-data structure.
#pragma once

#include "base/text.h"

#include <string>

namespace onesetup::tools {

struct SignatureRead {
    bool signedFile = false;
    std::string signer;    // the signing certificate's subject in its own order ("CN=…,O=…"), UTF-8
    std::string error;     // set when a table is there but cannot be read
    std::string mismatch;  // set when the signature does not match the file's bytes: why
};
// Reads the signature and checks that it matches: the digest it signed is
// the file's own Authenticode digest, and the signer's signature over it
// holds. Whether the signer is to be trusted is not judged here.
SignatureRead readSignature(const ByteString& file);

// Why `signedFile` is not `handed` with a signature added and nothing else:
// every byte before its certificate table is the handed file's, apart from
// the checksum and the certificate directory entry, and zeros padding it to
// the table, which ends the file. Empty when it is. A signing step that put
// another program, or a changed one, in the file's place is caught here
// whatever its signature says.
std::string signedDifference(const ByteString& handed, const ByteString& signedFile);

} // namespace onesetup::tools
