#include "platform/win32/win32_installation_mutex.h"

#include <windows.h>

#include <string>
#include <vector>

namespace onesetup {

MutexClaim Win32InstallationMutex::claim(const Text& name) {
    // The name is GBK whatever the system's ANSI code page, and folded to
    // lower case so that "App" and "app", one uninstall entry, are one mark.
    std::wstring object = L"Global\\onesetup-installation-";
    const int n = MultiByteToWideChar(936, 0, name.c_str(), -1, nullptr, 0);
    if (n > 1) {
        std::vector<wchar_t> wide(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(936, 0, name.c_str(), -1, wide.data(), n);
        for (wchar_t* c = wide.data(); *c; ++c) {
            if (*c >= L'A' && *c <= L'Z') *c = static_cast<wchar_t>(*c - L'A' + L'a');
            // A backslash would name a namespace: no application name holds one.
            if (*c == L'\\') *c = L'/';
        }
        object += wide.data();
    }
    // Only SYNCHRONIZE is asked for: a mark made by SYSTEM's run grants a
    // standard user no more, and opening it at all is what tells.
    HANDLE mutex = CreateMutexExW(nullptr, object.c_str(), 0, SYNCHRONIZE);
    const DWORD error = GetLastError();
    if (!mutex) return error == ERROR_ACCESS_DENIED ? MutexClaim::taken : MutexClaim::unavailable;
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return MutexClaim::taken;
    }
    // Kept open on purpose until the process ends.
    return MutexClaim::held;
}

} // namespace onesetup
