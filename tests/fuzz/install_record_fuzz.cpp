// Arbitrary bytes through the uninstaller's record reader: no crash, no
// sanitizer report; a record it accepts names nothing outside the places an
// installation writes, and writes back to one that reads the same. The
// first byte chooses whether the rest is a whole record or the entries of a
// record framed here with a matching digest, so that the fuzzer reaches the
// entries past the digest check.
#include "base/bytes.h"
#include "install/install_record.h"
#include "payload/integrity.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace onesetup;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string framed(const uint8_t* body, size_t size) {
    if (size < 4) return {};
    std::string header(kInstallRecordHeaderSize, '\0');
    unsigned char* h = reinterpret_cast<unsigned char*>(&header[0]);
    std::memcpy(h, "OSIR", 4);
    writeLe16(h + 4, kInstallRecordVersion);
    writeLe32(h + 8, readLe16(body));  // a count the fuzzer chooses, small enough to be met
    writeLe32(h + 12, static_cast<uint32_t>(size - 4));
    Md5Stream md5;
    md5.add(body + 4, size - 4);
    std::memcpy(h + 16, md5.finishAsText().c_str(), 32);
    return header + std::string(reinterpret_cast<const char*>(body + 4), size - 4);
}

bool sameList(const TextList& a, const TextList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (compareText(a[i], b[i]) != 0) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    std::string input = (data[0] & 1) ? framed(data + 1, size - 1) : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    InstallRecordRead read = readInstallRecord(ByteString::copyOf(input.data(), input.size()));
    if (!read.sound) {
        check(read.record.files.empty() && read.record.links.empty() && read.record.folders.empty());
        return 0;
    }
    const InstallRecord& r = read.record;
    for (const TextList* list : {&r.files, &r.folders})
        for (const Text& t : *list) check(staysInsideFolder(t));
    for (const TextList* list : {&r.links, &r.startMenuFolders})
        for (const Text& t : *list) check(isPlainFullPath(t));
    InstallRecordRead again = readInstallRecord(writeInstallRecord(r));
    check(again.sound);
    check(compareText(again.record.softwareName, r.softwareName) == 0 && again.record.scope == r.scope);
    check(sameList(again.record.files, r.files) && sameList(again.record.folders, r.folders) &&
          sameList(again.record.links, r.links) && sameList(again.record.startMenuFolders, r.startMenuFolders));
    return 0;
}
