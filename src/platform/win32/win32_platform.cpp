#include "platform/win32/win32_platform.h"

#include "platform/web_address.h"
#include "platform/win32/win32_unelevated.h"

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace onesetup {

Text ownExecutablePath() {
    std::string buf(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A result that fills the whole buffer may be cut, so the buffer doubles from 260 to 520
        // and so on, and the last try is at 33280.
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
    // Without an owner window, MB_TASKMODAL is what disables the thread's other top-level windows
    // while the box is open.
    return MessageBoxA(nullptr, text.c_str(), caption.c_str(), style | MB_TASKMODAL);
}

void Win32Platform::exitProcess(int32_t exitCode) { ExitProcess(static_cast<UINT>(exitCode)); }

namespace {

BOOL CALLBACK disableEnabledWindow(HWND w, LPARAM list) {
    if (IsWindowVisible(w) && IsWindowEnabled(w)) {
        // Only windows disabled here are listed, so one that was already disabled stays so when
        // the picker closes.
        EnableWindow(w, FALSE);
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
    }
    return TRUE;
}

// The open command of the ".htm" class, through the classes root.
Text htmOpenCommand() {
    char cls[256];
    LONG size = sizeof cls;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, ".htm", cls, &size) != ERROR_SUCCESS) return {};
    std::string key = std::string(Text(cls).c_str()) + "\\shell\\open\\command";
    char command[2048];
    // The first query overwrote size with the length of the class name, so it is set again for the
    // larger buffer.
    size = sizeof command;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), command, &size) != ERROR_SUCCESS) return {};
    return Text(command);
}

} // namespace

Text Win32Platform::browseForFolder(const Text& prompt) {
    // The picker is modal to its owner only; the installer's other windows
    // must not take clicks meanwhile either.
    HWND owner = GetActiveWindow();
    std::vector<HWND> disabled;
    EnumThreadWindows(GetCurrentThreadId(), disableEnabledWindow, reinterpret_cast<LPARAM>(&disabled));
    BROWSEINFOA info{};
    info.hwndOwner = owner;
    info.lpszTitle = prompt.c_str();
    info.ulFlags = BIF_EDITBOX;
    LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
    for (HWND w : disabled) EnableWindow(w, TRUE);
    if (owner) SetActiveWindow(owner);
    if (!chosen) return {};
    char path[MAX_PATH] = "";
    // Fails for a choice that is no file system folder, which then gives an empty text like a
    // cancel.
    BOOL ok = SHGetPathFromIDListA(chosen, path);
    CoTaskMemFree(chosen);
    return ok ? Text(path) : Text();
}

namespace {

// rundll32 from the system folder, handing the address to the shell's URL
// handler in a process of its own, so that the handler runs with that
// process's token.
Text urlHandlerCommand(const Text& address) {
    char system[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryA(system, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return concatText({"\"", Text(system), "\\rundll32.exe\" url.dll,FileProtocolHandler ", blankFreeAddress(address)});
}

} // namespace

void Win32Platform::openWebAddress(const Text& address) {
    if (!isOpenableWebAddress(address)) return;
    // Elevated, the browser would run as the administrator (its file dialog
    // an administrator's shell), and what opens the address is looked up in
    // a classes root that merges the user's own writable part: the page
    // opens as the signed-in user instead, or with a token that is not
    // elevated. Only where neither can be had does it open as it always has.
    if (processIsElevated()) {
        if (startThroughDesktopShell(address, Text())) return;
        Text handler = urlHandlerCommand(address);
        if (!handler.empty() && startWithUnelevatedToken(handler)) return;
    }
    HINSTANCE r = ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOW);
    if (reinterpret_cast<INT_PTR>(r) > 32) return;
    Text command = htmOpenCommandFor(htmOpenCommand(), address);
    if (!command.empty()) WinExec(command.c_str(), SW_SHOWNORMAL);
}

} // namespace onesetup
