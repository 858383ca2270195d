#include "platform/win32/win32_platform.h"

#include "payload/pe_section.h"

#include <windows.h>

#include <string>

namespace onesetup {

Text ownExecutablePath() {
    std::string buf(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return Text(buf.data(), n);
        if (buf.size() >= 32768) return Text(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

Text Win32Platform::ownExecutableName() {
    Text path = ownExecutablePath();
    int32_t slash = findTextReverse(path, "\\");
    return slash < 0 ? path : midText(path, slash + 1, textLength(path));
}

int Win32Platform::showMessageBox(const Text& text, const Text& caption, uint32_t style) {
    return MessageBoxA(nullptr, text.c_str(), caption.c_str(), style | MB_TASKMODAL);
}

ByteString Win32Platform::installerPayload() {
    // The image stays mapped for the life of the process, so the payload is
    // a plain view into it: nothing is read from disk or copied.
    return payloadInLoadedImage(reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr)));
}

void Win32Platform::exitProcess(int32_t exitCode) { ExitProcess(static_cast<UINT>(exitCode)); }

bool Win32Platform::fileExists(const Text& path) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

int Win32Platform::writeFile(const Text& path, std::initializer_list<ByteString> pieces) {
    if (path.empty()) return 0;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int result = 1;
    for (const ByteString& piece : pieces) {
        const unsigned char* p = piece.data();
        int64_t left = piece.size();
        while (left > 0 && result) {
            DWORD chunk = left > (1 << 24) ? (1 << 24) : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!WriteFile(h, p, chunk, &written, nullptr) || written != chunk) result = 0;
            p += chunk;
            left -= chunk;
        }
        if (!result) break;
    }
    CloseHandle(h);
    return result;
}

int Win32Platform::deleteFile(const Text& path) { return DeleteFileA(path.c_str()) ? 1 : 0; }

} // namespace onesetup
