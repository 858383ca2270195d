// version_reader FILE: prints the file's version resource as Windows reads
// it, one "key value" line each; texts as hex of their UTF-8 bytes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Asks WideCharToMultiByte for the size first, then converts into a buffer of that size. The -1
// makes both calls count the ending zero: L"A" gives n = 2, bytes 41 00, and dropping the last
// leaves "41". A failed conversion gives n = 0 and an empty result.
std::string hexUtf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], n, nullptr, nullptr);
    if (!utf8.empty()) utf8.pop_back();
    std::string hex;
    char buf[3];
    // Unsigned, so that a byte such as 0xE7 prints as "e7" and is not sign-extended to eight
    // digits that buf would cut.
    for (unsigned char c : utf8) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    return hex;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Widens byte by byte, so the path has to be plain ASCII.
    std::wstring file(argv[1], argv[1] + std::strlen(argv[1]));
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::printf("size %lu\n", static_cast<unsigned long>(size));
    if (size == 0) return 1;
    // VerQueryValueW hands back pointers into this buffer, so it must outlive every query below.
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return 1;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
        std::printf("file-version %u.%u.%u.%u\nproduct-version %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                    LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                    HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                    HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    WORD* translation = nullptr;
    // The length is in bytes here: 4 is one pair of WORDs, and only the first pair is printed.
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        length >= 4)
        std::printf("translation %04x%04x\n", translation[0], translation[1]);
    // The texts come from the 080404b0 block whatever translation was printed above. A key that is
    // absent there prints no line and leaves the exit code at 0.
    for (const char* key : {"ProductName", "ProductVersion", "FileVersion", "CompanyName", "FileDescription",
                            "LegalCopyright"}) {
        std::wstring query = L"\\StringFileInfo\\080404b0\\" + std::wstring(key, key + std::strlen(key));
        wchar_t* value = nullptr;
        if (VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value)
            std::printf("%s %s\n", key, hexUtf8(value).c_str());
    }
    return 0;
}
