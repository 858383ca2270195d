// Drives a Windows program under test through real Win32 calls and reports
// what a user would see, one "key value" line each, for the host-side tests.
//
//   driver run INSTALLER [press-ok|press-esc]
//     starts INSTALLER, waits for its first visible top-level window or its
//     end, describes that window (class, caption, static texts, buttons,
//     icon), presses OK or Esc when asked, and reports the exit code.
#include "win_test_support.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace onesetup::wine;

namespace {

// Icons compare by what they put on the screen: an icon handle belongs to
// the process that loaded it, so the installer's own handle cannot be drawn
// here. The static control's pixels are read back and compared with each
// system icon drawn on the same background.
using Pixels = std::vector<COLORREF>;
const int kIconSize = 32;

Pixels capture(HDC from, int left = 0, int top = 0) {
    HDC dc = CreateCompatibleDC(from);
    HBITMAP bmp = CreateCompatibleBitmap(from, kIconSize, kIconSize);
    HGDIOBJ old = SelectObject(dc, bmp);
    BitBlt(dc, 0, 0, kIconSize, kIconSize, from, left, top, SRCCOPY);
    Pixels px;
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x) px.push_back(GetPixel(dc, x, y));
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return px;
}

Pixels drawn(HICON icon, COLORREF background) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, kIconSize, kIconSize);
    HGDIOBJ old = SelectObject(dc, bmp);
    HBRUSH brush = CreateSolidBrush(background);
    RECT all = {0, 0, kIconSize, kIconSize};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    DrawIconEx(dc, 0, 0, icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
    Pixels px = capture(dc);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return px;
}

const char* systemIconShownBy(HWND iconControl) {
    // Read from the screen: another process's window DC reads back black here.
    POINT origin = {0, 0};
    ClientToScreen(iconControl, &origin);
    HDC screen = GetDC(nullptr);
    Pixels shown = capture(screen, origin.x, origin.y);
    ReleaseDC(nullptr, screen);
    struct Known { LPCSTR id; const char* name; } known[] = {
        {IDI_ERROR, "error"}, {IDI_WARNING, "warning"}, {IDI_INFORMATION, "information"}, {IDI_QUESTION, "question"}};
    for (const Known& k : known)
        if (drawn(LoadIconA(nullptr, k.id), shown[0]) == shown) return k.name;
    return "other";
}

// The icon reaches the screen only once the owner has painted and Wine has
// shown its drawing: read until a known icon shows, or give up.
const char* systemIconAwaited(HWND iconControl) {
    const char* name = "other";
    waitUntil([&] { return std::string(name = systemIconShownBy(iconControl)) != "other"; }, 10000);
    return name;
}

void describe(HWND w) {
    std::printf("class %s\n", classOf(w).c_str());
    std::printf("caption %s\n", hex(textOf(w)).c_str());
    for (HWND c : childrenOf(w)) {
        std::string cls = classOf(c);
        LONG style = GetWindowLongA(c, GWL_STYLE);
        if (lstrcmpiA(cls.c_str(), "Button") == 0) {
            std::printf("button %d %s\n", GetDlgCtrlID(c), hex(textOf(c)).c_str());
        } else if (lstrcmpiA(cls.c_str(), "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            std::printf("icon %s\n", systemIconAwaited(c));
        } else if (lstrcmpiA(cls.c_str(), "Static") == 0 && GetWindowTextLengthA(c) > 0) {
            std::printf("text %s\n", hex(textOf(c)).c_str());
        }
    }
}

// Esc as the control with the keyboard focus receives it.
void pressEsc(HWND window, DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    HWND target = GetGUIThreadInfo(thread, &info) && info.hwndFocus ? info.hwndFocus : window;
    PostMessageA(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageA(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

int run(const char* program, const std::string& press) {
    PROCESS_INFORMATION pi{};
    if (!startProgram(program, &pi)) {
        std::printf("error cannot-start %lu\n", GetLastError());
        return 1;
    }
    std::vector<HWND> windows;
    waitUntil([&] {
        windows = shownWindowsOf(pi.dwProcessId);
        return !windows.empty() || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
    }, 120000);
    if (windows.empty()) {
        std::printf("no-window\n");
    } else {
        // Once the first window answers, its owner has made all it shows.
        answers(windows[0]);
        windows = shownWindowsOf(pi.dwProcessId);
        std::printf("windows %u\n", static_cast<unsigned>(windows.size()));
        describe(windows[0]);
        if (press == "press-esc") pressEsc(windows[0], pi.dwThreadId);
        if (press == "press-ok") {
            HWND ok = GetDlgItem(windows[0], IDOK);
            if (ok) SendMessageA(ok, BM_CLICK, 0, 0);
            else PostMessageA(windows[0], WM_COMMAND, IDOK, 0);
        }
    }
    std::fflush(stdout);
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        std::printf("error still-running\n");
        TerminateProcess(pi.hProcess, 99);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    std::printf("exit %lu\n", code);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "run") return run(argv[2], argc >= 4 ? argv[3] : "");
    std::fprintf(stderr, "usage: driver run PROGRAM [press-ok|press-esc]\n");
    return 2;
}
