// Drives an installation under Wine through real Win32 calls and messages,
// step by step as given on the command line, and reports what it sees as
// "key value" lines. Texts travel as hex ("-" for empty) so GBK bytes pass
// unchanged.
//
//   start EXE                     start the installer, wait for its window
//   start-with EXE HEX            the same, HEX the arguments after the quoted EXE
//   silent EXE HEX SECONDS        start EXE with the arguments HEX and watch
//                                 every top-level window of it until it ends:
//                                 "windows-seen N", a "window-seen" title for
//                                 each shown window, then its exit code
//   hold PATH                     open the file HEX with no sharing and keep
//                                 it open until the driver ends
//   text ID                       a control's text (ID 0: the window title)
//   set ID HEX                    WM_SETTEXT to a control
//   press ID                      BM_CLICK posted to a button
//   enabled ID                    whether a control is enabled
//   wait-text ID HEX SECONDS      until the control's text holds HEX; also
//                                 when, in ms since the driver started
//   watch SECONDS                 until the installer ends: last progress,
//                                 last log, whether the window was hidden
//   probe FROM UNTIL SECONDS      asks the window for an answer (WM_NULL,
//                                 at most 1 s) again and again until the
//                                 log holds hex UNTIL or the installer ends:
//                                 how many asks went unanswered, the
//                                 slowest answer, and while the log holds
//                                 hex FROM but not UNTIL, how many asks,
//                                 how many progress values were seen and
//                                 whether browse was ever enabled
//   wait-progress PERCENT SECONDS until the progress bar reaches PERCENT
//   end-during PHASE WAY ARCHIVE BIG STARTED SECONDS
//                                 ends the run in PHASE (pause, write,
//                                 extract, entry, finish) in WAY (cancel,
//                                 close, esc), asking for answers all along
//                                 (see endDuring)
//   close                         WM_CLOSE posted to the window
//   exit SECONDS                  the installer's exit code
//   wait-file HEX SECONDS         until the file HEX exists: "file-found 0|1"
//   tamper HEX                    try to read, write and rename the file HEX
//                                 until it is gone (see tamper)
//   spawn EXE / alive             start a helper, once the process list
//                                 shows it / whether it still runs
//   regset ROOT KEY NAME DATA     REG_SZ; ROOT hklm64, hklm32, hkcr or hkcu
//   regdel ROOT KEY
//   desktop                       the desktop folder
//   link PATH                     a shell link's fields, through IShellLinkA
//   remove PATH                   DeleteFileA
//   memory                        the installer's peak and current private
//                                 bytes and peak working set
//   first-window EXE HEX SECONDS  start EXE (any installer) and report the ms
//                                 from its start until it shows a top-level
//                                 window whose title holds HEX
//   kill                          end the installer
//   elevated                      whether the installer runs elevated
//   launch EXE                    start a program as "the installer" without
//                                 waiting for a window (an uninstaller)
//   dialog HEX SECONDS            until a message box titled HEX shows (any
//                                 process): "dialog-text HEX"
//   answer ID                     that message box's button ID pressed
//   regquery ROOT KEY NAME        "regvalue TYPE HEX" (REG_SZ as UTF-8) or
//                                 "regvalue none"; KEY and NAME in GBK
//   park                          the installer keeps running aside while
//                                 the next steps start another
//   kill-parked                   ends the installers parked aside
//   rename FROM TO                MoveFileExA of the paths HEX: "renamed 0|1"
//   copy FROM TO                  CopyFileA of the paths HEX over TO: "copied 0|1"
//   sddl PATH                     the owner and DACL of the file or folder
//                                 HEX: "sddl HEX", or "sddl none"
//   tempdir                       GetTempPathA: "tempdir HEX"
#include "win_test_support.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <commctrl.h>
#include <objbase.h>
#include <psapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace onesetup::wine;

namespace {

struct Installer {
    PROCESS_INFORMATION process{};
    HWND window = nullptr;
    std::vector<HWND> controls;
};

Installer installer;
std::vector<PROCESS_INFORMATION> parked;
PROCESS_INFORMATION helper{};
const DWORD startTick = GetTickCount();

HWND control(int id) {
    if (id == 0) return installer.window;
    for (HWND c : installer.controls)
        if (GetDlgCtrlID(c) == id) return c;
    return nullptr;
}

// Sent messages reach the installer only while it handles messages; a
// short timeout keeps the driver going while it is busy extracting.
bool send(HWND w, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* result, UINT timeout = 200) {
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutA(w, msg, wp, lp, SMTO_ABORTIFHUNG, timeout, &r)) return false;
    if (result) *result = r;
    return true;
}

bool ended() { return WaitForSingleObject(installer.process.hProcess, 0) == WAIT_OBJECT_0; }

// The installer's window: its first shown top-level window that no other
// window owns.
HWND installerWindow() {
    for (HWND w : shownWindowsOf(installer.process.dwProcessId))
        if (!GetParent(w)) return w;
    return nullptr;
}

// Starts `exe` as a user's shortcut or a script would: its quoted path,
// then the arguments as given.
bool startWithArguments(const std::string& exe, const std::string& arguments, PROCESS_INFORMATION* process) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    return CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, process) != 0;
}

void start(const std::string& exe, const std::string& arguments = "") {
    if (!startWithArguments(exe, arguments, &installer.process)) {
        std::printf("error cannot-start %lu\n", GetLastError());
        return;
    }
    std::printf("pid %lu\n", installer.process.dwProcessId);
    waitUntil([] { return (installer.window = installerWindow()) != nullptr || ended(); }, 120000);
    if (!installer.window) {
        std::printf("no-window\n");
        return;
    }
    // Once the window answers, the installer has made all its controls.
    answers(installer.window);
    installer.controls = childrenOf(installer.window);
    std::printf("window 1\n");
}

// A shown top-level window of the installer whose title holds `title`.
HWND titledWindow(const std::string& title) {
    for (HWND w : shownWindowsOf(installer.process.dwProcessId)) {
        char text[512] = {};
        if (!GetParent(w) && GetWindowTextA(w, text, sizeof text) > 0 &&
            std::string(text).find(title) != std::string::npos)
            return w;
    }
    return nullptr;
}

// Timed from just before the process is created to the first poll that
// finds the window; polls are a millisecond apart.
void firstWindow(const std::string& exe, const std::string& title, int seconds) {
    LARGE_INTEGER frequency, begin, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    if (!startProgram(exe, &installer.process)) {
        std::printf("error cannot-start %lu\n", GetLastError());
        return;
    }
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    while (!installer.window && GetTickCount() < deadline && !ended()) {
        installer.window = titledWindow(title);
        if (!installer.window) Sleep(1);
    }
    QueryPerformanceCounter(&now);
    if (!installer.window) {
        std::printf("no-window\n");
        return;
    }
    std::printf("first-window %.1f\n", static_cast<double>(now.QuadPart - begin.QuadPart) * 1000.0 / frequency.QuadPart);
}

void waitForExit(int seconds);

// Polls every millisecond or so: a window shown even briefly is seen, and a
// message box waits for a press, so it cannot slip by.
void silent(const std::string& exe, const std::string& arguments, int seconds) {
    if (!startWithArguments(exe, arguments, &installer.process)) {
        std::printf("error cannot-start %lu\n", GetLastError());
        return;
    }
    std::vector<HWND> seen;
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    while (!ended() && GetTickCount() < deadline) {
        for (HWND w : shownWindowsOf(installer.process.dwProcessId))
            if (std::find(seen.begin(), seen.end(), w) == seen.end()) {
                seen.push_back(w);
                char title[512] = {};
                GetWindowTextA(w, title, sizeof title);
                std::printf("window-seen %s\n", hex(title).c_str());
            }
        Sleep(1);
    }
    std::printf("windows-seen %u\n", static_cast<unsigned>(seen.size()));
    waitForExit(0);
}

void hold(const std::string& path) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf("held %d\n", f != INVALID_HANDLE_VALUE ? 1 : 0);
}

void watch(int seconds) {
    DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    long lastProgress = -1;
    std::string lastLog;
    bool hidden = false;
    HWND bar = control(103), log = control(112);
    while (!ended() && GetTickCount() < deadline) {
        DWORD_PTR pos = 0;
        if (bar && send(bar, PBM_GETPOS, 0, 0, &pos, 50)) lastProgress = static_cast<long>(pos);
        std::string text;
        if (readText(log, &text, 200) && !text.empty()) lastLog = text;
        if (IsWindow(installer.window) && !IsWindowVisible(installer.window)) hidden = true;
        Sleep(5);
    }
    std::printf("progress-last %ld\n", lastProgress);
    std::printf("log %s\n", hex(lastLog).c_str());
    std::printf("hidden %d\n", hidden ? 1 : 0);
}

bool logHolds(const std::string& log, const std::string& part) { return log.find(part) != std::string::npos; }

void probe(const std::string& from, const std::string& until, int seconds) {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    HWND bar = control(103), log = control(112), browse = control(105);
    int unanswered = 0, asksDuring = 0;
    DWORD slowest = 0;
    bool done = false, browseEnabled = false;
    std::vector<long> progressSeen;
    while (!ended() && GetTickCount() < deadline) {
        const DWORD asked = GetTickCount();
        if (!send(installer.window, WM_NULL, 0, 0, nullptr, 1000)) ++unanswered;
        const DWORD took = GetTickCount() - asked;
        if (took > slowest) slowest = took;
        std::string text;
        if (!readText(log, &text, 1000)) continue;
        if (logHolds(text, until)) {
            done = true;
            break;
        }
        if (!logHolds(text, from)) continue;
        ++asksDuring;
        if (IsWindowEnabled(browse)) browseEnabled = true;
        DWORD_PTR pos = 0;
        if (send(bar, PBM_GETPOS, 0, 0, &pos, 1000) &&
            (progressSeen.empty() || progressSeen.back() != static_cast<long>(pos)))
            progressSeen.push_back(static_cast<long>(pos));
        Sleep(10);
    }
    std::printf("probe-done %d\n", done ? 1 : 0);
    std::printf("unanswered %d\n", unanswered);
    std::printf("slowest-answer %lu\n", slowest);
    std::printf("asks-during %d\n", asksDuring);
    std::printf("progress-values %zu\n", progressSeen.size());
    std::printf("browse-enabled-during %d\n", browseEnabled ? 1 : 0);
}

// Ends the run in one of its phases and asks the window for an answer
// throughout, from now until the installer has ended. Phases, told by what
// the driver sees: "pause" a second into the pause before the write (the
// log holds the first line, no archive file yet); "write" the archive file
// exists and the log does not yet say it is extracted; "extract" the log
// says the files are extracted and the progress bar has moved; "entry" the
// file `big` exists and is being written; "links" the log says the
// shortcut is being made; "finish" the file `started` exists (the
// installed program has started). Ways: "cancel" BM_CLICK to
// the reject button, "close" the close box (WM_SYSCOMMAND SC_CLOSE),
// "esc" Esc pressed on the reject button. Reports "phase-reached",
// "slowest-answer", "slowest-at" (ms after the end was asked for), "slowest-after"
// (hex of the log before that ask), "unanswered" (asks a second unanswered),
// "log-at-end" (hex of the last log read) and "exit".
void endDuring(const std::string& phase, const std::string& way, const std::string& archive, const std::string& big,
               const std::string& started, int seconds) {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    HWND bar = control(103), log = control(112), reject = control(110);
    const std::string preparing = "\xD5\xFD\xD4\xDA\xD7\xBC\xB1\xB8\xB0\xB2\xD7\xB0\xA1\xA3\xA1\xA3\xA1\xA3";
    const std::string extracting = "\xD5\xFD\xD4\xDA\xBD\xE2\xD1\xB9\xCE\xC4\xBC\xFE\xA1\xA3\xA1\xA3\xA1\xA3";
    const std::string written = "\xD5\xFD\xD4\xDA\xCC\xE1\xC8\xA1\xCE\xC4\xBC\xFE\xA1\xA3\xA1\xA3\xA1\xA3";
    const std::string links = "\xD5\xFD\xD4\xDA\xB4\xB4\xBD\xA8\xD7\xC0\xC3\xE6\xBF\xEC\xBD\xDD\xB7\xBD\xCA\xBD\xCD\xBC\xB1\xEA\xA3\xA1";
    const auto exists = [](const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
    int unanswered = 0;
    DWORD slowest = 0, preparingSeen = 0, reachedAt = 0;
    DWORD slowestSince = 0;  // the slowest answer once the end was asked for
    long slowestAt = 0;
    std::string slowestAfter;  // the log as it stood before the slowest ask
    bool reached = false;
    std::string lastLog;
    while (!ended() && GetTickCount() < deadline) {
        const DWORD asked = GetTickCount();
        const bool answered = send(installer.window, WM_NULL, 0, 0, nullptr, 1000);
        const DWORD took = GetTickCount() - asked;
        if (!answered && IsWindow(installer.window) && !ended() && took >= 1000) ++unanswered;
        if (reached && took > slowestSince && IsWindow(installer.window)) slowestSince = took;
        if (took > slowest && IsWindow(installer.window)) {
            slowest = took;
            slowestAt = reached ? static_cast<long>(asked - reachedAt) : -static_cast<long>(GetTickCount() - startTick);
            slowestAfter = lastLog;
        }
        std::string text;
        if (readText(log, &text, 1000)) lastLog = text;
        if (!reached) {
            if (!preparingSeen && logHolds(lastLog, preparing)) preparingSeen = GetTickCount();
            DWORD_PTR pos = 0;
            if (phase == "pause") reached = preparingSeen && GetTickCount() - preparingSeen >= 1000 && !exists(archive);
            else if (phase == "write") reached = exists(archive) && !logHolds(lastLog, written);
            else if (phase == "extract")
                reached = logHolds(lastLog, extracting) && send(bar, PBM_GETPOS, 0, 0, &pos, 1000) && pos >= 1 && !exists(big);
            else if (phase == "entry") reached = exists(big);
            else if (phase == "links") reached = logHolds(lastLog, links);
            else if (phase == "finish") reached = exists(started);
            if (reached) {
                reachedAt = GetTickCount();
                if (way == "cancel") PostMessageA(reject, BM_CLICK, 0, 0);
                else if (way == "close") PostMessageA(installer.window, WM_SYSCOMMAND, SC_CLOSE, 0);
                else if (way == "esc") {
                    PostMessageA(reject, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
                    PostMessageA(reject, WM_KEYUP, VK_ESCAPE, 0xC0010001);
                }
            }
        }
        Sleep(reached ? 5 : 2);
    }
    std::printf("phase-reached %d\n", reached ? 1 : 0);
    std::printf("slowest-answer %lu\n", slowest);
    // ms after the end was asked for; before it, minus the driver's time
    std::printf("slowest-at %ld\n", slowestAt);
    std::printf("slowest-since-end %lu\n", slowestSince);
    std::printf("slowest-after %s\n", hex(slowestAfter).c_str());
    std::printf("unanswered %d\n", unanswered);
    std::printf("log-at-end %s\n", hex(lastLog).c_str());
    waitForExit(30);
}

// What another program can do to a file, tried again and again from now
// until the file is gone or the installer has ended: open it for reading,
// open it for writing, rename it (and back at once). How many of the tries
// of each succeeded: "tamper-read N", "tamper-write N", "tamper-rename N",
// and "tamper-tries N".
void tamper(const std::string& path) {
    const auto opens = [&](DWORD access) {
        HANDLE f = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return false;
        CloseHandle(f);
        return true;
    };
    const std::string moved = path + ".moved";
    int tries = 0, reads = 0, writes = 0, renames = 0;
    while (!ended() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        ++tries;
        if (opens(GENERIC_READ)) ++reads;
        if (opens(GENERIC_WRITE)) ++writes;
        if (MoveFileA(path.c_str(), moved.c_str())) {
            ++renames;
            MoveFileA(moved.c_str(), path.c_str());
        }
    }
    std::printf("tamper-tries %d\ntamper-read %d\ntamper-write %d\ntamper-rename %d\n", tries, reads, writes, renames);
}

void waitProgress(long percent, int seconds) {
    HWND bar = control(103);
    long last = -1;
    const bool reached = waitUntil(
        [&] {
            DWORD_PTR pos = 0;
            if (send(bar, PBM_GETPOS, 0, 0, &pos, 200)) last = static_cast<long>(pos);
            return last >= percent || ended();
        },
        static_cast<DWORD>(seconds) * 1000);
    std::printf("progress-reached %d %ld\n", reached && last >= percent ? 1 : 0, last);
}

void waitForExit(int seconds) {
    if (WaitForSingleObject(installer.process.hProcess, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
        std::printf("still-running\n");
        TerminateProcess(installer.process.hProcess, 99);
        return;
    }
    DWORD code = 0;
    GetExitCodeProcess(installer.process.hProcess, &code);
    std::printf("exit %lu\n", code);
}

void spawn(const std::string& exe) {
    if (!startProgram(exe, &helper)) {
        std::printf("error cannot-spawn %lu\n", GetLastError());
        return;
    }
    // The installer finds processes to end in a process snapshot, by name.
    const std::string name = exe.substr(exe.find_last_of('\\') + 1);
    if (!waitUntil([&] { return listedAs(helper.dwProcessId, name); }, 30000)) std::printf("error spawned-unlisted\n");
    std::printf("spawned %lu\n", helper.dwProcessId);
}

void alive() {
    if (WaitForSingleObject(helper.hProcess, 5000) != WAIT_OBJECT_0) {
        std::printf("alive 1\n");
        TerminateProcess(helper.hProcess, 98);
        return;
    }
    DWORD code = 0;
    GetExitCodeProcess(helper.hProcess, &code);
    std::printf("alive 0\nhelper-exit %lu\n", code);
}

bool rootOf(const std::string& name, HKEY* root, REGSAM* view) {
    *view = 0;
    if (name == "hklm64") { *root = HKEY_LOCAL_MACHINE; *view = KEY_WOW64_64KEY; return true; }
    if (name == "hklm32") { *root = HKEY_LOCAL_MACHINE; *view = KEY_WOW64_32KEY; return true; }
    if (name == "hkcr") { *root = HKEY_CLASSES_ROOT; return true; }
    if (name == "hkcu") { *root = HKEY_CURRENT_USER; return true; }
    return false;
}

void regset(const std::string& rootName, const std::string& key, const std::string& name, const std::string& data) {
    HKEY root, k;
    REGSAM view;
    if (!rootOf(rootName, &root, &view)) return;
    LONG r = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &k, nullptr);
    if (r == ERROR_SUCCESS) {
        r = RegSetValueExA(k, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(data.c_str()), static_cast<DWORD>(data.size() + 1));
        RegCloseKey(k);
    }
    std::printf("regset %ld\n", r);
}

void regdel(const std::string& rootName, const std::string& key) {
    HKEY root;
    REGSAM view;
    if (!rootOf(rootName, &root, &view)) return;
    std::printf("regdel %ld\n", RegDeleteKeyExA(root, key.c_str(), view, 0));
}

void memory() {
    PROCESS_MEMORY_COUNTERS_EX m{};
    m.cb = sizeof m;
    if (!GetProcessMemoryInfo(installer.process.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m)) {
        std::printf("error no-memory-info %lu\n", GetLastError());
        return;
    }
    std::printf("peak-private %llu\nprivate %llu\npeak-working-set %llu\n",
                static_cast<unsigned long long>(m.PeakPagefileUsage), static_cast<unsigned long long>(m.PrivateUsage),
                static_cast<unsigned long long>(m.PeakWorkingSetSize));
}

void elevated() {
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool known = OpenProcessToken(installer.process.hProcess, TOKEN_QUERY, &token) &&
                       GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    if (token) CloseHandle(token);
    std::printf("installer-elevated %s\n", known ? (elevation.TokenIsElevated ? "1" : "0") : "?");
}

HWND dialogWindow = nullptr;
HWND answeredDialog = nullptr;

struct DialogSearch {
    std::string title;
    HWND found = nullptr;
};

BOOL CALLBACK findDialog(HWND w, LPARAM lp) {
    DialogSearch* search = reinterpret_cast<DialogSearch*>(lp);
    char cls[64] = {}, text[512] = {};
    GetClassNameA(w, cls, sizeof cls);
    GetWindowTextA(w, text, sizeof text);
    if (w != answeredDialog && IsWindowVisible(w) && std::string(cls) == "#32770" && search->title == text) {
        search->found = w;
        return FALSE;
    }
    return TRUE;
}

void dialog(const std::string& title, int seconds) {
    DialogSearch search{title};
    waitUntil([&] {
        search.found = nullptr;
        EnumWindows(findDialog, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    }, static_cast<DWORD>(seconds) * 1000);
    dialogWindow = search.found;
    if (!dialogWindow) {
        std::printf("dialog-found 0\n");
        return;
    }
    char text[4096] = {};
    GetDlgItemTextA(dialogWindow, 0xFFFF, text, sizeof text);
    std::printf("dialog-found 1\ndialog-text %s\n", hex(text).c_str());
}

void answer(int id) {
    std::printf("answered %d\n", dialogWindow && PostMessageA(dialogWindow, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0) ? 1 : 0);
    answeredDialog = dialogWindow;
    dialogWindow = nullptr;
}

std::wstring wideOfGbk(const std::string& gbk) {
    std::wstring wide(gbk.size() + 1, L'\0');
    int n = MultiByteToWideChar(936, 0, gbk.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return wide;
}

void regquery(const std::string& rootName, const std::string& key, const std::string& name) {
    HKEY root, k;
    REGSAM view;
    if (!rootOf(rootName, &root, &view)) return;
    if (RegOpenKeyExW(root, wideOfGbk(key).c_str(), 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS) {
        std::printf("regvalue none\n");
        return;
    }
    DWORD type = 0, size = 0;
    std::wstring valueName = wideOfGbk(name);
    if (RegQueryValueExW(k, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        std::printf("regvalue none\n");
    } else {
        std::vector<BYTE> data(size + 2, 0);
        RegQueryValueExW(k, valueName.c_str(), nullptr, &type, data.data(), &size);
        if (type == REG_DWORD) {
            DWORD n = 0;
            std::memcpy(&n, data.data(), sizeof n);
            std::printf("regvalue dword %lu\n", n);
        } else {
            char utf8[4096] = {};
            WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(data.data()), -1, utf8, sizeof utf8, nullptr, nullptr);
            std::printf("regvalue %s %s\n", type == REG_SZ ? "sz" : "other", hex(utf8).c_str());
        }
    }
    RegCloseKey(k);
}

void desktop() {
    char path[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, path, CSIDL_DESKTOPDIRECTORY, FALSE);
    std::printf("desktop %s\n", hex(path).c_str());
}

void link(const std::string& path) {
    CoInitialize(nullptr);
    IShellLinkA* shell = nullptr;
    IPersistFile* file = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&shell)))) {
        std::printf("error no-shell-link\n");
        return;
    }
    std::wstring wide(MAX_PATH, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], MAX_PATH);
    wide.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    if (FAILED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
        FAILED(file->Load(wide.c_str(), STGM_READ))) {
        std::printf("link-loaded 0\n");
    } else {
        char buf[1024];
        std::printf("link-loaded 1\n");
        buf[0] = 0;
        shell->GetPath(buf, sizeof buf, nullptr, SLGP_RAWPATH);
        std::printf("link-target %s\n", hex(buf).c_str());
        buf[0] = 0;
        shell->GetArguments(buf, sizeof buf);
        std::printf("link-arguments %s\n", hex(buf).c_str());
        buf[0] = 0;
        shell->GetDescription(buf, sizeof buf);
        std::printf("link-description %s\n", hex(buf).c_str());
        buf[0] = 0;
        shell->GetWorkingDirectory(buf, sizeof buf);
        std::printf("link-folder %s\n", hex(buf).c_str());
        int show = 0;
        shell->GetShowCmd(&show);
        std::printf("link-show %d\n", show);
    }
    if (file) file->Release();
    shell->Release();
}

void sddl(const std::string& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    LPSTR text = nullptr;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &sd) ==
            ERROR_SUCCESS &&
        ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, what, &text, nullptr))
        std::printf("sddl %s\n", hex(text).c_str());
    else
        std::printf("sddl none\n");
    if (text) LocalFree(text);
    if (sd) LocalFree(sd);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string& step = a[i];
        auto arg = [&](std::size_t k) { return i + k < a.size() ? a[i + k] : std::string(); };
        if (step == "start") start(arg(1)), i += 1;
        else if (step == "start-with") start(arg(1), unhex(arg(2))), i += 2;
        else if (step == "silent") silent(arg(1), unhex(arg(2)), std::atoi(arg(3).c_str())), i += 3;
        else if (step == "hold") hold(unhex(arg(1))), i += 1;
        else if (step == "text") {
            std::string t;
            bool ok = readText(control(std::atoi(arg(1).c_str())), &t, 200);
            std::printf("text %s %s\n", arg(1).c_str(), ok ? hex(t).c_str() : "?");
            i += 1;
        } else if (step == "set") {
            DWORD_PTR r = 0;
            std::string t = unhex(arg(2));
            send(control(std::atoi(arg(1).c_str())), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()), &r, 5000);
            i += 2;
        } else if (step == "press") {
            PostMessageA(control(std::atoi(arg(1).c_str())), BM_CLICK, 0, 0);
            i += 1;
        } else if (step == "enabled") {
            std::printf("enabled %s %d\n", arg(1).c_str(), IsWindowEnabled(control(std::atoi(arg(1).c_str()))) ? 1 : 0);
            i += 1;
        } else if (step == "wait-text") {
            HWND w = control(std::atoi(arg(1).c_str()));
            std::string wanted = unhex(arg(2)), t;
            const DWORD seconds = static_cast<DWORD>(std::atoi(arg(3).c_str()));
            bool found = false;
            waitUntil([&] { return (found = readText(w, &t, 200) && t.find(wanted) != std::string::npos) || ended(); },
                      seconds * 1000);
            std::printf("found %s %d\n", arg(1).c_str(), found ? 1 : 0);
            std::printf("found-at %s %lu\n", arg(1).c_str(), GetTickCount() - startTick);
            i += 3;
        } else if (step == "watch") watch(std::atoi(arg(1).c_str())), i += 1;
        else if (step == "exit") waitForExit(std::atoi(arg(1).c_str())), i += 1;
        else if (step == "probe") probe(unhex(arg(1)), unhex(arg(2)), std::atoi(arg(3).c_str())), i += 3;
        else if (step == "end-during")
            endDuring(arg(1), arg(2), unhex(arg(3)), unhex(arg(4)), unhex(arg(5)), std::atoi(arg(6).c_str())), i += 6;
        else if (step == "wait-progress") waitProgress(std::atol(arg(1).c_str()), std::atoi(arg(2).c_str())), i += 2;
        else if (step == "close") std::printf("closed %d\n", PostMessageA(installer.window, WM_CLOSE, 0, 0) ? 1 : 0);
        else if (step == "wait-file") {
            const std::string path = unhex(arg(1));
            const DWORD seconds = static_cast<DWORD>(std::atoi(arg(2).c_str()));
            bool found = waitUntil([&] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }, seconds * 1000);
            std::printf("file-found %d\n", found ? 1 : 0);
            i += 2;
        }
        else if (step == "tamper") tamper(unhex(arg(1))), i += 1;
        else if (step == "spawn") spawn(arg(1)), i += 1;
        else if (step == "alive") alive();
        else if (step == "regset") regset(arg(1), unhex(arg(2)), unhex(arg(3)), unhex(arg(4))), i += 4;
        else if (step == "regdel") regdel(arg(1), unhex(arg(2))), i += 2;
        else if (step == "desktop") desktop();
        else if (step == "elevated") elevated();
        else if (step == "launch") {
            if (!startProgram(arg(1), &installer.process)) std::printf("error cannot-start %lu\n", GetLastError());
            i += 1;
        } else if (step == "dialog") dialog(unhex(arg(1)), std::atoi(arg(2).c_str())), i += 2;
        else if (step == "answer") answer(std::atoi(arg(1).c_str())), i += 1;
        else if (step == "regquery") regquery(arg(1), unhex(arg(2)), unhex(arg(3))), i += 3;
        else if (step == "memory") memory();
        else if (step == "first-window") firstWindow(arg(1), unhex(arg(2)), std::atoi(arg(3).c_str())), i += 3;
        else if (step == "park") parked.push_back(installer.process), installer = Installer{};
        else if (step == "kill-parked") {
            for (const PROCESS_INFORMATION& p : parked) std::printf("killed %d\n", TerminateProcess(p.hProcess, 97) ? 1 : 0);
            parked.clear();
        }
        else if (step == "kill") std::printf("killed %d\n", TerminateProcess(installer.process.hProcess, 97) ? 1 : 0);
        else if (step == "link") link(unhex(arg(1))), i += 1;
        else if (step == "remove") std::printf("removed %d\n", DeleteFileA(unhex(arg(1)).c_str()) ? 1 : 0), i += 1;
        else if (step == "rename")
            std::printf("renamed %d\n", MoveFileExA(unhex(arg(1)).c_str(), unhex(arg(2)).c_str(), 0) ? 1 : 0), i += 2;
        else if (step == "copy")
            std::printf("copied %d\n", CopyFileA(unhex(arg(1)).c_str(), unhex(arg(2)).c_str(), FALSE) ? 1 : 0), i += 2;
        else if (step == "sddl") sddl(unhex(arg(1))), i += 1;
        else if (step == "tempdir") {
            char temp[MAX_PATH + 1] = {};
            GetTempPathA(MAX_PATH, temp);
            std::printf("tempdir %s\n", hex(temp).c_str());
        }
        else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
