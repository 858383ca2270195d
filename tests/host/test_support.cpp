/*
 * Supplies the inputs shared by the host tests: text in GBK, readable byte dumps, a file system
 * that fills up at once, a filled-in installer configuration and small PE images built byte by
 * byte. The images start as zeros and only the fields that matter are written, at fixed offsets.
 * The image with resources extends the minimal one, so header offsets must agree between the two
 * builders.
 */
#include "test_support.h"

#include "payload/pe_resources.h"

#include "gbk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace onesetup::test {

std::string gbk(const std::string& utf8) {
    std::string out;
    if (!tools::utf8ToGbk(utf8, &out)) throw std::runtime_error("not GBK: " + utf8);
    return out;
}

// Each byte takes two digits, a space and the terminator, which is what the four-byte buffer
// holds; the last space is dropped, so bytes 0A and FF give "0A FF".
std::string hex(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// The folder goes into the shell command in single quotes, so its name must not contain one. False
// means that creating the folder or mounting failed, for instance for lack of rights.
bool mountOnePageTmpfs(const std::string& folder) {
    const std::string cmd = "mkdir -p '" + folder + "' && mount -t tmpfs -o size=4k onesetup-full '" + folder + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

void unmountTmpfs(const std::string& folder) { std::system(("umount '" + folder + "' 2>/dev/null").c_str()); }

InstallerConfig sampleValues() {
    InstallerConfig v;
    // The explicit lengths keep the zero bytes; built from the bare literal, the string would end
    // at the first one.
    v.archive = bytes(std::string("PK\x03\x04", 4) + std::string("zip\0data", 8));
    v.agreementTitle = gbkText("软件许可协议");
    v.agreementText = gbkText("第一条\r\n第二条");
    v.installTitle = gbkText("安装向导");
    v.installText = gbkText("请选择安装位置");
    v.icon = bytes(std::string("\0\0\1\0", 4) + "icon");
    v.cover = bytes("BMcover");
    v.runAfterInstall = gbkText("示例\\hello.exe --first-run");
    v.processesToEnd = Text("hello.exe,helper.exe");
    v.desktopShortcut = gbkText("示例\\hello.exe|示例程序|一个示例");
    v.softwareName = gbkText("示例");
    v.errorHelpPage = Text("https://example.invalid/help");
    return v;
}

namespace {
// Writes little-endian over bytes that must already exist; the string is not grown.
void put32(std::string& s, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, std::size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
} // namespace

// A minimal image as a linker lays it out: headers in the first 0x200 bytes,
// one .text section, `sections` headers in use. `headersSize` decides how
// much room is left for another header.
std::string minimalPe(PeArch arch, uint32_t headersSize, const std::string& overlay) {
    const bool x64 = arch == PeArch::x64;
    const uint32_t optionalSize = x64 ? 240 : 224;
    // For x86 the section table starts at 0x178 and its one header ends at 0x1A0, so a headersSize
    // of 0x1C8 leaves exactly 40 bytes for another.
    std::string f(headersSize + 0x200, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    put32(f, 0x3C, 0x80);
    std::memcpy(&f[0x80], "PE\0\0", 4);
    put16(f, 0x84, x64 ? 0x8664 : 0x14C);
    put16(f, 0x86, 1);
    put16(f, 0x94, optionalSize);
    const std::size_t opt = 0x98;
    put16(f, opt, x64 ? 0x20B : 0x10B);
    put32(f, opt + 32, 0x1000);        // section alignment
    put32(f, opt + 36, 0x200);         // file alignment
    put32(f, opt + 56, 0x2000);        // size of image
    put32(f, opt + 60, headersSize);   // size of headers
    // The number of data directories sits 16 bytes later in the 64-bit header, because the four
    // stack and heap sizes before it are 8 bytes wide there; the fields set above have the same
    // offsets in both.
    put32(f, opt + (x64 ? 108 : 92), 16);
    const std::size_t sec = opt + optionalSize;
    std::memcpy(&f[sec], ".text\0\0\0", 8);
    put32(f, sec + 8, 0x10);
    put32(f, sec + 12, 0x1000);
    put32(f, sec + 16, 0x200);
    put32(f, sec + 20, headersSize);
    put32(f, sec + 36, 0x60000020);
    std::memcpy(&f[headersSize], "code", 4);
    return f + overlay;
}

std::string peWithResources(PeArch arch, const std::string& manifestText, uint32_t versionSize) {
    const std::string manifest = manifestText.empty()
        ? std::string("<assembly><trustInfo><security><requestedPrivileges>") + kExecutionLevelSlot +
              "</requestedPrivileges></security></trustInfo>" + kDpiAwarenessOff + "</assembly>"
        : manifestText;
    const uint32_t headersSize = 0x400, rva = 0x2000;
    std::string f = minimalPe(arch, headersSize);
    // Type directory, then per type a name and a language directory and a
    // data entry, then the data; types in ascending order as linkers write them.
    struct Item { uint32_t type; std::string data; };
    const Item items[] = {{kRtVersion, std::string(versionSize, '\0')}, {kRtManifest, manifest}};
    // With two types the fixed part is 32 bytes and each type adds 64, so the first data starts at
    // offset 160, RVA 0x20A0.
    const uint32_t n = 2, tree = 16 + 8 * n, perType = 24 + 24 + 16;
    std::string r(tree + perType * n, '\0');
    put16(r, 14, n);
    uint32_t dataAt = static_cast<uint32_t>(r.size());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t names = tree + perType * i, langs = names + 24, entry = langs + 24;
        put32(r, 16 + 8 * i, items[i].type);
        // The high bit marks an offset to another directory; the language entry below leaves it
        // clear because it leads to a data entry.
        put32(r, 20 + 8 * i, 0x80000000u | names);
        put16(r, names + 14, 1);
        put32(r, names + 16, 1);
        put32(r, names + 20, 0x80000000u | langs);
        put16(r, langs + 14, 1);
        put32(r, langs + 16, 0x804);
        put32(r, langs + 20, entry);
        // Directory offsets count from the start of the resources, but a data entry holds an RVA,
        // hence the added section address.
        put32(r, entry, rva + dataAt);
        put32(r, entry + 4, static_cast<uint32_t>(items[i].data.size()));
        r += items[i].data;
        // Padding starts the next item on a multiple of four; the entry already holds the unpadded
        // size.
        r.resize((r.size() + 3) & ~std::size_t(3), '\0');
        dataAt = static_cast<uint32_t>(r.size());
    }
    const uint32_t rawSize = static_cast<uint32_t>((r.size() + 0x1FF) & ~std::size_t(0x1FF));
    r.resize(rawSize, '\0');
    const bool x64 = arch == PeArch::x64;
    const std::size_t opt = 0x98, sec = opt + (x64 ? 240 : 224) + 40;
    put16(f, 0x86, 2);
    put32(f, opt + 56, rva + ((rawSize + 0xFFF) & ~0xFFFu));
    put32(f, opt + (x64 ? 112 : 96) + 8 * 2, rva);
    put32(f, opt + (x64 ? 112 : 96) + 8 * 2 + 4, static_cast<uint32_t>(r.size()));
    std::memcpy(&f[sec], ".rsrc\0\0\0", 8);
    put32(f, sec + 8, rawSize);
    put32(f, sec + 12, rva);
    put32(f, sec + 16, rawSize);
    // Read before the resources are appended, so the length of f, 0x600, is where their raw data
    // will begin.
    put32(f, sec + 20, static_cast<uint32_t>(f.size()));
    put32(f, sec + 36, 0x40000040);
    return f + r;
}

} // namespace onesetup::test
