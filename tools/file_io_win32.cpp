// The tools' file access on Windows, through the ANSI entry points.
#include "file_io.h"

#include <windows.h>

#include <memory>

namespace onesetup::tools {

namespace {
std::string lastError() { return "Windows error " + std::to_string(GetLastError()); }
}

FileRead mapFile(const std::string& path) {
    FileRead r;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) { r.error = "cannot open " + path + ": " + lastError(); return r; }
    LARGE_INTEGER size;
    GetFileSizeEx(f, &size);
    if (size.QuadPart > INT32_MAX) { CloseHandle(f); r.error = path + " is larger than 2 GiB"; return r; }
    if (size.QuadPart == 0) { CloseHandle(f); return r; }
    HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(f);
    if (!m) { r.error = "cannot map " + path + ": " + lastError(); return r; }
    void* p = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(m);
    if (!p) { r.error = "cannot map " + path + ": " + lastError(); return r; }
    std::shared_ptr<const void> keep(p, [](const void* q) { UnmapViewOfFile(q); });
    r.bytes = ByteString::viewOf(p, static_cast<int32_t>(size.QuadPart), keep);
    return r;
}

std::string writeFileAtomically(const std::string& path, const std::vector<ByteString>& pieces, bool) {
    std::string tmp = path + ".partial";
    HANDLE f = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "cannot create " + tmp + ": " + lastError();
    bool ok = true;
    for (const ByteString& bytes : pieces) {
        const unsigned char* p = bytes.data();
        int64_t left = bytes.size();
        while (left > 0 && ok) {
            DWORD chunk = left > (1 << 24) ? (1 << 24) : static_cast<DWORD>(left), written = 0;
            ok = WriteFile(f, p, chunk, &written, nullptr) && written == chunk;
            p += chunk;
            left -= chunk;
        }
    }
    ok = CloseHandle(f) && ok;
    if (!ok || !MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::string e = "cannot write " + path + ": " + lastError();
        DeleteFileA(tmp.c_str());
        return e;
    }
    return {};
}

std::string ownExecutableFolder() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string p(buf, n);
    std::size_t s = p.find_last_of("\\/");
    return s == std::string::npos ? "." : p.substr(0, s);
}

} // namespace onesetup::tools
