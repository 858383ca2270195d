/*
 * Wraps registry reading and the WOW64 calls. Keys travel as numbers that are cast back to HKEY,
 * with 0 for a failed open; a key from openKey is to be given to closeKey when done.
 * disableFsRedirection and revertFsRedirection form a pair joined by the saved state. Where
 * Windows lacks a looked-up function, the call does nothing or returns false.
 */
#include "platform/win32/win32_registry.h"

#include <windows.h>

namespace onesetup {

namespace {

HKEY handleOf(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

template <class Function>
Function lookUp(const char* module, const char* name) {
    HMODULE m = GetModuleHandleA(module);
    // The module is not released again, so the returned function pointer stays valid.
    if (!m) m = LoadLibraryA(module);
    return m ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

using ReflectionCall = LONG(WINAPI*)(HKEY);
using DisableRedirection = BOOL(WINAPI*)(PVOID*);
using RevertRedirection = BOOL(WINAPI*)(PVOID);
using IsWow64 = BOOL(WINAPI*)(HANDLE, PBOOL);

} // namespace

RegistryKey Win32Registry::openKey(RegistryKey root, const Text& path, uint32_t access) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(handleOf(root), path.c_str(), 0, access, &key) != ERROR_SUCCESS) return 0;
    return reinterpret_cast<RegistryKey>(key);
}

bool Win32Registry::queryValue(RegistryKey key, const Text& valueName, unsigned char* buffer, uint32_t* size) {
    // On entry size is the buffer's capacity, afterwards the length of the data. If the buffer is
    // too small the result is false, but size then tells how much is needed.
    DWORD n = *size;
    LONG r = RegQueryValueExA(handleOf(key), valueName.c_str(), nullptr, nullptr, buffer, &n);
    *size = n;
    return r == ERROR_SUCCESS;
}

void Win32Registry::closeKey(RegistryKey key) { RegCloseKey(handleOf(key)); }

void Win32Registry::disableReflectionKey(RegistryKey key) {
    if (auto f = lookUp<ReflectionCall>("advapi32.dll", "RegDisableReflectionKey")) f(handleOf(key));
}

void Win32Registry::enableReflectionKey(RegistryKey key) {
    if (auto f = lookUp<ReflectionCall>("advapi32.dll", "RegEnableReflectionKey")) f(handleOf(key));
}

bool Win32Registry::disableFsRedirection(RedirectionState* saved) {
    auto f = lookUp<DisableRedirection>("kernel32.dll", "Wow64DisableWow64FsRedirection");
    PVOID old = nullptr;
    // On failure saved is left untouched, so revert only after true. The setting belongs to the
    // calling thread, which must also be the one to revert it.
    if (!f || !f(&old)) return false;
    *saved = reinterpret_cast<RedirectionState>(old);
    return true;
}

void Win32Registry::revertFsRedirection(RedirectionState saved) {
    if (auto f = lookUp<RevertRedirection>("kernel32.dll", "Wow64RevertWow64FsRedirection"))
        f(reinterpret_cast<PVOID>(saved));
}

ByteString Win32Registry::nativeSystemInfo() {
    // A whole SYSTEM_INFO: it is 36 bytes in a 32-bit and 48 in a 64-bit process.
    SYSTEM_INFO info{};
    // Unlike GetSystemInfo, this describes the real processor to a 32-bit process on 64-bit
    // Windows.
    GetNativeSystemInfo(&info);
    return ByteString::copyOf(&info, sizeof info);
}

bool Win32Registry::runningUnderWow64() {
    auto f = lookUp<IsWow64>("kernel32.dll", "IsWow64Process");
    BOOL wow64 = FALSE;
    return f && f(GetCurrentProcess(), &wow64) && wow64;
}

} // namespace onesetup
