// Run on every stub right after it is linked: points the image's load
// configuration directory at the structure the stub defines for it
// (src/app/dll_search_win32.cpp). This toolchain's linker fills in that
// directory only from version 2.41 on, and an entry left empty means the
// loader never reads the structure. The structure's address comes from the
// link map, its size from its own first field; the checksum is brought up
// to date. Running it twice changes nothing.
//
//   onesetup_stub_finish STUB.exe STUB.map
#include "base/bytes.h"
#include "payload/pe_section.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

using namespace onesetup;

namespace {

constexpr uint32_t kLoadConfigDirectory = 10;
constexpr uint16_t kSearchSystem32 = 0x0800;

int fail(const std::string& why) {
    std::fprintf(stderr, "onesetup_stub_finish: %s\n", why.c_str());
    return 1;
}

// The address the link map gives the symbol, 0 when it names none.
uint64_t mapAddress(const std::string& map, const std::string& symbol) {
    std::istringstream in(map);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string address, name, rest;
        if (!(words >> address >> name) || (words >> rest)) continue;
        if (name != symbol || address.rfind("0x", 0) != 0) continue;
        return std::stoull(address, nullptr, 16);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: onesetup_stub_finish STUB.exe STUB.map");
    std::ifstream stubIn(argv[1], std::ios::binary), mapIn(argv[2]);
    if (!stubIn || !mapIn) return fail("cannot read the stub or its map");
    std::string image((std::istreambuf_iterator<char>(stubIn)), {});
    std::string map((std::istreambuf_iterator<char>(mapIn)), {});
    stubIn.close();
    auto* p = reinterpret_cast<unsigned char*>(&image[0]);
    if (image.size() < 0x40 || p[0] != 'M' || p[1] != 'Z') return fail("not a Windows executable");
    const uint32_t coff = readLe32(p + 0x3C);
    if (coff + 24 + 112 + 8 * 16 > image.size()) return fail("truncated headers");
    const uint32_t optional = coff + 24;
    const bool x64 = readLe16(p + optional) == 0x20B;
    const uint64_t imageBase =
        x64 ? readLe32(p + optional + 24) | (uint64_t(readLe32(p + optional + 28)) << 32) : readLe32(p + optional + 28);
    const uint32_t directories = optional + (x64 ? 112 : 96);
    const uint32_t directoryCount = readLe32(p + directories - 4);
    if (directoryCount <= kLoadConfigDirectory) return fail("no room for the load configuration directory");

    const uint64_t address = mapAddress(map, "_load_config_used");
    if (address <= imageBase) return fail("the map names no _load_config_used");
    const uint32_t rva = static_cast<uint32_t>(address - imageBase);

    // The structure in the file: through the section that holds it.
    const uint32_t sections = readLe16(p + coff + 6);
    const uint32_t table = optional + readLe16(p + coff + 20);
    uint64_t at = 0;
    for (uint32_t i = 0; i < sections && table + 40 * (i + 1) <= image.size(); ++i) {
        const unsigned char* s = p + table + 40 * i;
        const uint32_t va = readLe32(s + 12), rawSize = readLe32(s + 16), raw = readLe32(s + 20);
        if (rva >= va && rva < va + rawSize) at = uint64_t(raw) + (rva - va);
    }
    if (at == 0 || at + 4 > image.size()) return fail("_load_config_used lies in no section's file bytes");
    const uint32_t size = readLe32(p + at);
    const uint32_t flagsAt = x64 ? 78 : 54;
    if (size != (x64 ? 96u : 64u) || at + size > image.size() || readLe16(p + at + flagsAt) != kSearchSystem32)
        return fail("_load_config_used is not the structure this tool knows");

    writeLe32(p + directories + 8 * kLoadConfigDirectory, rva);
    writeLe32(p + directories + 8 * kLoadConfigDirectory + 4, size);
    const uint32_t checksumAt = optional + 64;
    if (readLe32(p + checksumAt) != 0) writeLe32(p + checksumAt, peChecksum(p, image.size(), checksumAt));

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << image;
    return out.good() ? 0 : fail("cannot write the stub");
}
