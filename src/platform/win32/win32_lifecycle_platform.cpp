#include "platform/win32/win32_lifecycle_platform.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace onesetup {

namespace {

// The path in the ANSI code page the installer's file calls use; empty when
// a character of it has no place there, since such a path would name
// another folder.
Text ansiOf(const wchar_t* wide) {
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &lossy);
    if (n <= 1 || lossy) return Text();
    std::vector<char> ansi(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, ansi.data(), n, nullptr, &lossy);
    return lossy ? Text() : Text(ansi.data());
}

constexpr UINT kGbk = 936;

// The texts are GBK whatever the system's ANSI code page is.
std::vector<wchar_t> wideOfGbk(const Text& gbk) {
    int n = MultiByteToWideChar(kGbk, 0, gbk.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(kGbk, 0, gbk.c_str(), -1, wide.data(), n);
    return wide;
}

Text gbkOfWide(const wchar_t* wide) {
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(kGbk, 0, wide, -1, nullptr, 0, nullptr, &lossy);
    if (n <= 1 || lossy) return Text();
    std::vector<char> gbk(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(kGbk, 0, wide, -1, gbk.data(), n, nullptr, &lossy);
    return lossy ? Text() : Text(gbk.data());
}

const char* const kUninstallKey = kUninstallKeyPath;

HKEY rootOf(RegistryScope scope) { return scope == RegistryScope::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
// HKCU has one view; HKLM's software key is read and written in the 64-bit
// one, where the default-folder lookup looks too.
REGSAM viewOf(RegistryScope scope) { return scope == RegistryScope::machine ? KEY_WOW64_64KEY : 0; }

} // namespace

bool Win32LifecyclePlatform::writeUninstallEntry(RegistryScope scope, const Text& name,
                                                 const std::vector<RegistryValue>& values) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(rootOf(scope), wideOfGbk(concatText({kUninstallKey, name})).data(), 0, nullptr, 0,
                        KEY_SET_VALUE | viewOf(scope), nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool all = true;
    for (const RegistryValue& v : values) {
        std::vector<wchar_t> valueName = wideOfGbk(v.name);
        LONG r;
        if (v.isNumber) {
            DWORD n = v.number;
            r = RegSetValueExW(key, valueName.data(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
        } else {
            std::vector<wchar_t> text = wideOfGbk(v.text);
            r = RegSetValueExW(key, valueName.data(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                               static_cast<DWORD>(text.size() * sizeof(wchar_t)));
        }
        all = all && r == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return all;
}

bool Win32LifecyclePlatform::deleteUninstallEntry(RegistryScope scope, const Text& name) {
    std::vector<wchar_t> path = wideOfGbk(concatText({kUninstallKey, name}));
    return RegDeleteKeyExW(rootOf(scope), path.data(), viewOf(scope), 0) == ERROR_SUCCESS;
}

Text Win32LifecyclePlatform::readUninstallValue(RegistryScope scope, const Text& name, const Text& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(rootOf(scope), wideOfGbk(concatText({kUninstallKey, name})).data(), 0,
                      KEY_QUERY_VALUE | viewOf(scope), &key) != ERROR_SUCCESS)
        return Text();
    std::vector<wchar_t> valueName = wideOfGbk(value);
    DWORD type = 0, size = 0;
    Text result;
    if (RegQueryValueExW(key, valueName.data(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size > 0 && size < 65536) {
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, valueName.data(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) ==
            ERROR_SUCCESS)
            result = gbkOfWide(data.data());
    }
    RegCloseKey(key);
    return result;
}

Text Win32LifecyclePlatform::ownExecutablePath() {
    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? Text() : Text(path);
}

Text Win32LifecyclePlatform::temporaryFolder() {
    char path[MAX_PATH + 1] = {};
    DWORD n = GetTempPathA(MAX_PATH, path);
    if (n == 0 || n >= MAX_PATH) return Text();
    Text folder(path);
    if (compareText(rightText(folder, 1), "\\") != 0) folder = concatText({folder, "\\"});
    return folder;
}

bool Win32LifecyclePlatform::removeFolder(const Text& path) { return RemoveDirectoryA(path.c_str()) != FALSE; }

bool Win32LifecyclePlatform::deleteAtRestart(const Text& path) {
    return MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

Text Win32LifecyclePlatform::todayAsDigits() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char digits[16] = {};
    wsprintfA(digits, "%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
    return Text(digits);
}

uint32_t Win32LifecyclePlatform::ownProcessId() { return GetCurrentProcessId(); }

int64_t Win32LifecyclePlatform::runAndAwaitExit(const Text& commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::string line = commandLine.str();  // CreateProcessA may write into it
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return -1;
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL known = GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    return known ? static_cast<int64_t>(code) : -1;
}

bool Win32LifecyclePlatform::endProcessWithCode(uint32_t processId, int32_t code) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
    if (!process) return false;
    const BOOL ended = TerminateProcess(process, static_cast<UINT>(code));
    CloseHandle(process);
    return ended != FALSE;
}

Text Win32LifecyclePlatform::getUserProgramFilesFolder() {
    wchar_t* path = nullptr;
    // The folder does not exist until some program asks for it to be made,
    // and the installation run writes into the folder without making it.
    if (FAILED(SHGetKnownFolderPath(FOLDERID_UserProgramFiles, KF_FLAG_CREATE, nullptr, &path)) || !path) {
        CoTaskMemFree(path);
        return Text();
    }
    Text folder = ansiOf(path);
    CoTaskMemFree(path);
    if (folder.empty()) return folder;
    if (compareText(rightText(folder, 1), "\\") != 0) folder = concatText({folder, "\\"});
    return folder;
}

} // namespace onesetup
