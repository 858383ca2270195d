// Arbitrary payload bytes through the start-up reader: no crash, no
// sanitizer report, and the same answer as cutting each value literally.
#include "payload/integrity.h"
#include "payload/payload_format.h"

#include <cstdlib>
#include <cstring>

using namespace onesetup;

namespace {

ByteString tag(const char* s) { return ByteString::viewOf(s, static_cast<int32_t>(std::strlen(s))); }

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

// Fuzzing another format than the installer's would prove nothing: the tags
// must be the installer's GBK bytes in this build too.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check(std::strcmp(installDataTag().open, "<\xB0\xB2\xD7\xB0\xCA\xFD\xBE\xDD>") == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ByteString payload = ByteString::copyOf(data, size);
    ConfigLoad load = loadInstallerConfig(payload);

    Text stored = bytesToText(bytesBetween(payload, tag(integrityTag().open), tag(integrityTag().close)));
    ByteString section = bytesBetween(payload, tag(installDataTag().open), tag(installDataTag().close));
    check(compareText(load.storedIntegrity, stored) == 0);
    check(compareText(load.computedIntegrity, computeIntegrityText(section)) == 0);
    for (int i = 0; i < kPayloadFieldCount; ++i) {
        PayloadField f = static_cast<PayloadField>(i);
        ByteString literal = bytesBetween(section, tag(payloadFieldTag(f).open), tag(payloadFieldTag(f).close));
        if (payloadFieldIsText(f)) {
            Text want = bytesToText(literal);
            bool defaulted = i >= 1 && i <= 4 && want.empty();
            if (!defaulted) check(equalBytes(payloadFieldBytes(load.config, f), textToBytes(want)));
        } else {
            check(equalBytes(payloadFieldBytes(load.config, f), literal));
        }
    }
    bool sound = compareText(load.computedIntegrity, load.storedIntegrity) == 0 && !load.config.archive.empty();
    check(sound == (load.verdict == PayloadVerdict::sound));
    return 0;
}
