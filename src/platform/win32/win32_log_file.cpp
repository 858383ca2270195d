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

// The log is often written as SYSTEM or an administrator, into a folder a
// deployment tool names. Opening it by name as it stood would follow a link
// there to any file and truncate it, and an existing file would keep the
// DACL its maker gave it. So: neither the folder nor the file may be a
// reparse point (a junction, a symbolic link, a mount point); the folder is
// held, not to be renamed or replaced, until the file is made; an existing
// file's name is deleted (which never reaches through a link of either
// kind) and a new file made in its place, failing if anything took the name
// meanwhile. Made new, it takes the folder's inheritable permissions.
bool Win32LogFile::create(const Text& path) {
    const int32_t slash = findTextReverse(path, "\\");
    if (slash <= 0) return false;
    HANDLE folder = CreateFileA(leftText(path, slash).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD folderAttributes = GetFileInformationByHandle(folder, &info) ? info.dwFileAttributes : kNoSuchFile;
    const LogPlace place = logPlace(folderAttributes, GetFileAttributesA(path.c_str()));
    HANDLE f = INVALID_HANDLE_VALUE;
    if (place == LogPlace::newFile || (place == LogPlace::replacedFile && DeleteFileA(path.c_str())))
        f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    CloseHandle(folder);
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
