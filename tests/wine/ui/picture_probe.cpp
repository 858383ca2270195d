// The Windows side of the cover decoder Wine test: decodes picture files with
// the installer's own decoders, built and linked as the installer is.
//
//   picture_probe KEEPWIDTH KEEPHEIGHT FILE...
//     decoded INDEX WIDTH HEIGHT KEPTWIDTH KEPTHEIGHT PIXELHEX   (or: decoded INDEX none)
//     private-before BYTES / peak-private BYTES   (private memory before the
//     first decoding / the most the probe ever held)
#include "ui/picture.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace onesetup;

namespace {

std::string fileBytes(const char* path) {
    std::string out;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    CloseHandle(h);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: picture_probe KEEPWIDTH KEEPHEIGHT FILE...\n", stderr);
        return 2;
    }
    const int32_t keepWidth = std::atoi(argv[1]), keepHeight = std::atoi(argv[2]);
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        std::printf("private-before %llu\n", static_cast<unsigned long long>(counters.PagefileUsage));
    for (int i = 3; i < argc; ++i) {
        const std::optional<Picture> p = decodePortablePicture(ByteString::adopt(fileBytes(argv[i])), keepWidth, keepHeight);
        if (!p) {
            std::printf("decoded %d none\n", i - 3);
            continue;
        }
        std::printf("decoded %d %d %d %d %d ", i - 3, p->width, p->height, p->keptWidth, p->keptHeight);
        for (uint32_t pixel : p->pixels) std::printf("%08x", pixel);
        std::printf("\n");
    }
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        std::printf("peak-private %llu\n", static_cast<unsigned long long>(counters.PeakPagefileUsage));
    return 0;
}
