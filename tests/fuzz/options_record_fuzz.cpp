// Arbitrary bytes as an installer's options section: no crash, no sanitizer
// report, and a record the installer accepts is exactly the record its own
// entries write again (followed only by the section's zero padding), so that
// what the installer reads is what a builder wrote. The digest would keep
// the fuzzer out of the entries, so each input is also read as entries
// sealed with a right digest: its first two bytes the count, the rest the
// entries.
#include "base/bytes.h"
#include "payload/installer_options.h"
#include "payload/integrity.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace onesetup;

namespace {

void readAndCompare(const ByteString& section) {
    OptionsRead read = readOptionsRecord(section);
    if (read.verdict != OptionsVerdict::sound) return;
    (void)optionsFromEntries(read.entries);
    // A builder writes no record without entries; an empty one reads as none.
    if (read.entries.empty()) return;
    ByteString again = writeOptionsRecord(read.entries);
    if (again.size() > section.size() ||
        std::memcmp(again.data(), section.data(), static_cast<std::size_t>(again.size())) != 0)
        std::abort();
    for (int32_t i = again.size(); i < section.size(); ++i)
        if (section.data()[i] != 0) std::abort();
}

ByteString sealed(const uint8_t* data, size_t size) {
    std::string r(kOptionsHeaderSize, '\0');
    unsigned char* h = reinterpret_cast<unsigned char*>(&r[0]);
    std::memcpy(h, "OSOP", 4);
    writeLe16(h + 4, kOptionsFormatVersion);
    writeLe16(h + 6, static_cast<uint16_t>(data[0] | data[1] << 8));
    writeLe32(h + 8, static_cast<uint32_t>(size - 2));
    Md5Stream md5;
    md5.add(data + 2, size - 2);
    std::string hex = md5.finishAsText().str();
    for (int i = 0; i < 16; ++i) r[12 + i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    r.append(reinterpret_cast<const char*>(data + 2), size - 2);
    return ByteString::adopt(std::move(r));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    readAndCompare(ByteString::copyOf(data, size));
    if (size >= 2) readAndCompare(sealed(data, size));
    return 0;
}
