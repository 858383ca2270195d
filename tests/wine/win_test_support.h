// What the Windows programs of the Wine tests share: hex texts, the windows
// and processes of the program under test, and waiting for a condition
// against a deadline instead of for a guessed time.
#pragma once

#include "hex_text.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace onesetup::wine {

// Polls `done` until it holds or `timeoutMs` have passed; whether it held.
template <class Condition>
bool waitUntil(Condition done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(10);
    }
    return true;
}

// A sent message reaches another thread only when that thread asks for its
// next message, so an answer means it has finished what it was handling.
inline bool answers(HWND w, DWORD timeoutMs = 10000) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &ignored) != 0;
}

// A window's text through WM_GETTEXT, which carries its buffer across the
// process boundary; false when the window does not answer in time (the
// installer answers only between the steps of its run).
inline bool readText(HWND w, std::string* out, UINT timeoutMs = 5000) {
    DWORD_PTR n = 0;
    if (!w || !SendMessageTimeoutA(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &n)) return false;
    std::string s(n + 1, '\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(w, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(&s[0]), SMTO_ABORTIFHUNG, timeoutMs, &got))
        return false;
    s.resize(got);
    *out = s;
    return true;
}

inline std::string textOf(HWND w) {
    std::string s;
    readText(w, &s);
    return s;
}

inline std::string classOf(HWND w) {
    char buf[256];
    int n = GetClassNameA(w, buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

inline BOOL CALLBACK collectWindow(HWND w, LPARAM into) {
    reinterpret_cast<std::vector<HWND>*>(into)->push_back(w);
    return TRUE;
}

inline std::vector<HWND> childrenOf(HWND w) {
    std::vector<HWND> v;
    EnumChildWindows(w, collectWindow, reinterpret_cast<LPARAM>(&v));
    return v;
}

// The visible top-level windows of process `pid`, topmost first.
inline std::vector<HWND> shownWindowsOf(DWORD pid) {
    std::vector<HWND> all, shown;
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&all));
    for (HWND w : all) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && IsWindowVisible(w)) shown.push_back(w);
    }
    return shown;
}

// Starts `exe` the way a user does: its quoted path as the command line.
inline bool startProgram(const std::string& exe, PROCESS_INFORMATION* process) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = "\"" + exe + "\"";
    return CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, process) != 0;
}

// Whether a process snapshot lists process `pid` under `exeName`, as a
// program that ends processes by name finds it.
inline bool listedAs(DWORD pid, const std::string& exeName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool listed = false;
    for (BOOL more = Process32First(snapshot, &entry); more && !listed; more = Process32Next(snapshot, &entry))
        listed = entry.th32ProcessID == pid && lstrcmpiA(entry.szExeFile, exeName.c_str()) == 0;
    CloseHandle(snapshot);
    return listed;
}

} // namespace onesetup::wine
