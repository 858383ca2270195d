/*
 * Keeps a log in UTF-8 from GBK texts. A successful create stores the handle in file_ and writes
 * the byte order mark; append refuses until then, and afterwards converts each text and passes it
 * to write.
 */
#include "platform/win32/win32_log_file.h"

#include <windows.h>

#include <vector>

namespace onesetup {

namespace {

constexpr UINT kGbkCodePage = 936;

// The installer's texts are GBK whatever the system's ANSI code page, so
// the conversion names 936 rather than CP_ACP.
std::vector<char> utf8Of(const Text& text) {
    const int length = text.length();
    // MultiByteToWideChar treats a length of 0 as an error, so the empty text is answered first.
    if (length == 0) return {};
    int wideLength = MultiByteToWideChar(kGbkCodePage, 0, text.c_str(), length, nullptr, 0);
    if (wideLength <= 0) return {};
    std::vector<wchar_t> wide(static_cast<std::size_t>(wideLength));
    MultiByteToWideChar(kGbkCodePage, 0, text.c_str(), length, wide.data(), wideLength);
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::vector<char> utf8(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

} // namespace

bool Win32LogFile::create(const Text& path) {
    // CREATE_ALWAYS empties an existing log; FILE_SHARE_READ lets other programs read it while it
    // is open.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    file_ = f;
    return write("\xEF\xBB\xBF", 3);
}

bool Win32LogFile::append(const Text& text) {
    if (!file_) return false;
    std::vector<char> utf8 = utf8Of(text);
    return write(utf8.data(), static_cast<uint32_t>(utf8.size()));
}

bool Win32LogFile::write(const char* data, uint32_t n) {
    DWORD written = 0;
    const bool ok = n == 0 || (WriteFile(static_cast<HANDLE>(file_), data, n, &written, nullptr) && written == n);
    // The flush stands before ok so that it also runs after a failed or partial write.
    return FlushFileBuffers(static_cast<HANDLE>(file_)) && ok;
}

} // namespace onesetup
