#include "platform/win32/win32_install_platform.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <vector>

namespace onesetup {

namespace {

template <class Interface>
void release(Interface*& p) {
    if (p) p->Release();
    p = nullptr;
}

// NUL-terminated. A vector rather than std::wstring, whose code the C++
// runtime would add to the installer whole for this one conversion.
std::vector<wchar_t> wideOf(const Text& ansi) {
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(), n);
    return wide;
}

} // namespace

std::vector<ProcessEntry> Win32InstallPlatform::listProcesses() {
    std::vector<ProcessEntry> processes;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return processes;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        processes.push_back({static_cast<uint32_t>(entry.th32ProcessID), Text(entry.szExeFile)});
    CloseHandle(snapshot);
    return processes;
}

bool Win32InstallPlatform::killProcess(uint32_t processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
    if (!process) return false;
    BOOL ended = TerminateProcess(process, 0);
    CloseHandle(process);
    return ended != FALSE;
}

Text Win32InstallPlatform::getDesktopFolder() {
    char path[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_DESKTOPDIRECTORY, FALSE)) return Text();
    Text folder(path);
    if (folder.empty()) return folder;
    if (compareText(rightText(folder, 1), "\\") != 0) folder = concatText({folder, "\\"});
    return folder;
}

bool Win32InstallPlatform::createShortcut(const ShortcutRequest& shortcut) {
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))))
        return false;
    link->SetPath(shortcut.target.c_str());
    if (!shortcut.arguments.empty()) link->SetArguments(shortcut.arguments.c_str());
    link->SetShowCmd(SW_SHOW);
    link->SetDescription(shortcut.description.c_str());

    IPersistFile* file = nullptr;
    bool saved = false;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        Text path = findText(shortcut.linkPath, ".") == -1 ? concatText({shortcut.linkPath, ".lnk"}) : shortcut.linkPath;
        saved = SUCCEEDED(file->Save(wideOf(path).data(), TRUE));
    }
    release(file);
    release(link);
    return saved;
}

bool Win32InstallPlatform::runProgram(const Text& commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started{};
    std::string line = commandLine.str();  // CreateProcessA may write into it
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    WaitForInputIdle(started.hProcess, 1000);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

void Win32InstallPlatform::delayWithEvents(int32_t milliseconds) {
    if (milliseconds <= 0) return;
    const DWORD start = GetTickCount();
    const DWORD delay = static_cast<DWORD>(milliseconds);
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The window's message loop still has to see it; the pause
                // has nothing left to wait for.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        DWORD elapsed = GetTickCount() - start;
        if (elapsed > delay) return;
        // Wakes for the next message, so the window answers as promptly as a
        // busy loop would, without taking a processor for the whole pause.
        MsgWaitForMultipleObjectsEx(0, nullptr, delay - elapsed + 1, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

} // namespace onesetup
