// A DLL left beside an installer under the name of one the installer's
// shell, COM or theme code loads later: when anything loads it, it leaves a
// file named like itself with ".loaded" added, and nothing else. Built once
// per planted name.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char path[MAX_PATH + 8] = {};
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    lstrcpyA(path + n, ".loaded");
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    return TRUE;
}
