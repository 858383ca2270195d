// Stands in for an installed program (and for a browser): appends its
// command line and current folder, as hex "key value" lines, to the file
// named like itself with ".record" added, and ends.
#include "win_test_support.h"

#include <windows.h>

#include <string>

using onesetup::wine::hex;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char exe[MAX_PATH] = {}, folder[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    GetCurrentDirectoryA(MAX_PATH, folder);
    std::string record = "cmd " + hex(GetCommandLineA()) + "\r\ncwd " + hex(folder) + "\r\n";
    HANDLE f = CreateFileA((std::string(exe) + ".record").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(f, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(f);
    return 0;
}
