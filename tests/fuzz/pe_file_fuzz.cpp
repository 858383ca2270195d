// Arbitrary bytes as an installer file for `onesetup inspect` and as a stub
// for `onesetup embed`: every header field is hostile.
#include "payload/pe_section.h"

using namespace onesetup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ByteString file = ByteString::copyOf(data, size);
    PeFileInfo info = inspectPeFile(file);
    if (info.error.empty() && !info.hasPayloadSection) {
        EmbedResult r = embedPayload(file, ByteString::copyOf("payload", 7));
        if (r.error.empty()) {
            PeFileInfo back = inspectPeFile(r.image);
            if (!back.hasPayloadSection || back.payload.toString() != "payload") __builtin_trap();
        }
    }
    return 0;
}
