#include "test_support.h"

#include "gbk.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace onesetup::test {

std::string gbk(const std::string& utf8) {
    std::string out;
    if (!tools::utf8ToGbk(utf8, &out)) throw std::runtime_error("not GBK: " + utf8);
    return out;
}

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

InstallerConfig sampleValues() {
    InstallerConfig v;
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

} // namespace onesetup::test
