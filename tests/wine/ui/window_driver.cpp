// Drives the installer's window through real Win32 calls and messages and
// reports what it finds, one "key value" line each, for the host-side tests.
//
//   window_driver INSTALLER COMMAND...
//
// starts INSTALLER, waits until its window takes input and runs the
// commands in order:
//   window            outer rectangle, client size, caption, style, screen
//   controls TAG      every child, one line under the key TAG: id class
//                     left top width height (in its parent) left top (in
//                     the window's client area) visible enabled parent-id text
//   focus             the id of the control with the keyboard focus
//   reactivate        another window takes the foreground, then the
//                     installer's window gets it back (as Alt+Tab twice)
//   key NAME          tab, shift-tab, esc, enter, space, backspace, delete
//                     or a letter, typed through the system's input queue
//   chars ID TEXT     WM_CHAR messages for TEXT sent to control ID
//   paste ID TEXT     WM_PASTE to control ID, with TEXT on the clipboard
//   click ID          BM_CLICK posted to control ID
//   set ID HEX        WM_SETTEXT to control ID
//   progress          the progress bar's position
//   dpi               the display's DPI, as Windows tells it
//   ink TAG ID...     for each control, one line under the key TAG: id,
//                     the box around its text's dark pixels on the screen
//                     (left top right bottom, in its client area; -1 -1 -1
//                     -1 for none), and its client area's width and height
//   pixels ID         the control's client area as the screen shows it
//   titlebar          the small icon's place on the title bar as shown
//   browse-ok         in the open folder dialog: press OK on the folder it
//                     starts at (the desktop), and report that folder's path
//   browse-cancel     in the open folder dialog: press Cancel
//   close             WM_CLOSE posted to the window, as the close box sends it
//   wait-focus ID     until control ID has the focus; then as "focus"
//   wait-caption HEX  until the window's caption is HEX
//   wait-enabled ID 0|1  until control ID is disabled (0) or enabled (1)
//   wait-text ID HEX  until control ID's text holds HEX
//   wait-exit         the exit code, once the installer has ended
//   shown             until the whole window is drawn on the screen and
//                     stays so, as for a screenshot
//   mark HEX          creates the empty file HEX (a path), for a script
//                     that waits for it
//   wait-file HEX SECONDS  until the file HEX exists: "file-found 0|1"
//
// The installer handles a posted click or a typed key in its own time, so a
// step that looks at the effect comes after a wait-* step. A wait that runs
// out prints "timeout STEP ARGUMENT" and the commands go on.
#include "win_test_support.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace onesetup::wine;

namespace {

PROCESS_INFORMATION installer{};
HWND mainWindow = nullptr;

const DWORD kWaitMs = 10000;

void timedOut(const std::string& step, const std::string& argument) {
    std::printf("timeout %s %s\n", step.c_str(), argument.c_str());
}

bool installerEnded() { return WaitForSingleObject(installer.hProcess, 0) == WAIT_OBJECT_0; }

// The installer's first shown top-level window of class `cls`.
HWND waitForWindow(const char* cls, DWORD timeoutMs) {
    HWND found = nullptr;
    waitUntil([&] {
        for (HWND w : shownWindowsOf(installer.dwProcessId))
            if (!found && classOf(w) == cls) found = w;
        return found || installerEnded();
    }, timeoutMs);
    return found;
}

HWND control(int id) {
    for (HWND c : childrenOf(mainWindow))
        if (GetDlgCtrlID(c) == id) return c;
    return nullptr;
}

HWND focusedWindow() {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(installer.dwThreadId, &info);
    return info.hwndFocus;
}

int focusedId() {
    HWND focus = focusedWindow();
    return !focus ? -1 : focus == mainWindow ? 0 : GetDlgCtrlID(focus);
}

// Waits for `done`; once it holds, the handler that brought it about is let
// run to its end.
void await(const std::string& step, const std::string& argument, std::function<bool()> done, DWORD timeoutMs = kWaitMs) {
    if (!waitUntil(done, timeoutMs)) timedOut(step, argument);
    answers(mainWindow);
}

void reportWindow() {
    RECT r, c;
    GetWindowRect(mainWindow, &r);
    GetClientRect(mainWindow, &c);
    std::printf("outer %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::printf("client %ld %ld\n", c.right, c.bottom);
    std::printf("caption %s\n", hex(textOf(mainWindow)).c_str());
    std::printf("style %08lx\n", static_cast<unsigned long>(GetWindowLongA(mainWindow, GWL_STYLE)));
    std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    std::printf("owner %d\n", GetWindow(mainWindow, GW_OWNER) != nullptr);
    std::printf("foreground %d\n", GetForegroundWindow() == mainWindow);
}

void reportControls(const std::string& tag) {
    for (HWND c : childrenOf(mainWindow)) {
        RECT r;
        GetWindowRect(c, &r);
        RECT inClient = r;
        HWND parent = GetParent(c);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        MapWindowPoints(nullptr, mainWindow, reinterpret_cast<POINT*>(&inClient), 2);
        std::printf("%s %d %s %ld %ld %ld %ld %ld %ld %d %d %d %s\n", tag.c_str(), GetDlgCtrlID(c), classOf(c).c_str(), r.left,
                    r.top, r.right - r.left, r.bottom - r.top, inClient.left, inClient.top, IsWindowVisible(c) ? 1 : 0,
                    IsWindowEnabled(c) ? 1 : 0, parent == mainWindow ? 0 : GetDlgCtrlID(parent), hex(textOf(c)).c_str());
    }
}

void reportFocus() { std::printf("focus %d\n", focusedId()); }

// As Alt+Tab to another program and back: a window of the driver's own takes
// the foreground, then the installer's window gets it again.
void reactivate() {
    HWND other = CreateWindowExA(0, "STATIC", "other program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    SetForegroundWindow(other);
    await("reactivate", "away", [&] { return GetForegroundWindow() == other; });
    SetForegroundWindow(mainWindow);
    await("reactivate", "back", [&] { return GetForegroundWindow() == mainWindow; });
    DestroyWindow(other);
}

void press(WORD vk, bool shift) {
    std::vector<INPUT> in;
    auto add = [&](WORD k, bool up) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = k;
        i.ki.wScan = static_cast<WORD>(MapVirtualKeyA(k, MAPVK_VK_TO_VSC));
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        in.push_back(i);
    };
    if (shift) add(VK_SHIFT, false);
    add(vk, false);
    add(vk, true);
    if (shift) add(VK_SHIFT, true);
    // Typed keys go to the foreground window.
    SetForegroundWindow(mainWindow);
    if (!waitUntil([] { return GetForegroundWindow() == mainWindow; }, kWaitMs)) timedOut("key", "foreground");
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

void key(const std::string& name) {
    if (name == "tab") press(VK_TAB, false);
    else if (name == "shift-tab") press(VK_TAB, true);
    else if (name == "esc") press(VK_ESCAPE, false);
    else if (name == "enter") press(VK_RETURN, false);
    else if (name == "space") press(VK_SPACE, false);
    else if (name == "backspace") press(VK_BACK, false);
    else if (name == "delete") press(VK_DELETE, false);
    else if (name.size() == 1) press(static_cast<WORD>(VkKeyScanA(name[0]) & 0xFF), false);
}

void chars(int id, const std::string& text) {
    HWND c = control(id);
    for (unsigned char ch : text) SendMessageA(c, WM_CHAR, ch, 1);
    SendMessageA(c, WM_CHAR, VK_BACK, 1);
}

void paste(int id, const std::string& text) {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
        std::memcpy(GlobalLock(mem), text.c_str(), text.size() + 1);
        GlobalUnlock(mem);
        SetClipboardData(CF_TEXT, mem);
        CloseClipboard();
    }
    HWND c = control(id);
    SendMessageA(c, EM_SETSEL, 0, -1);
    SendMessageA(c, WM_PASTE, 0, 0);
    SendMessageA(c, WM_CUT, 0, 0);
    SendMessageA(c, WM_CLEAR, 0, 0);
}

std::string rgbOf(COLORREF c) {
    return {static_cast<char>(GetRValue(c)), static_cast<char>(GetGValue(c)), static_cast<char>(GetBValue(c))};
}

// What the screen shows: another process's window DC reads back black here.
std::string screenRgb(HWND w, int width, int height) {
    POINT origin = {0, 0};
    ClientToScreen(w, &origin);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(dc, bmp);
    BitBlt(dc, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    std::string rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rgb += rgbOf(GetPixel(dc, x, y));
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return rgb;
}

bool nothingLeftToPaint() {
    if (GetUpdateRect(mainWindow, nullptr, FALSE)) return false;
    for (HWND c : childrenOf(mainWindow))
        if (GetUpdateRect(c, nullptr, FALSE)) return false;
    return true;
}

// The screen shows the installer's drawing once it has painted everything
// and Wine has passed the drawing on, which it does when the installer next
// waits for messages: read until two reads in a row agree.
std::string shownOnScreen(const std::string& step, std::function<std::string()> read) {
    await(step, "painted", nothingLeftToPaint);
    std::string last = read(), now;
    if (!waitUntil([&] {
            now = read();
            bool same = now == last;
            last = now;
            return same;
        }, kWaitMs))
        timedOut(step, "steady");
    return last;
}

// The display's DPI: what a DPI-aware program is told.
void reportDpi() {
    HDC screen = GetDC(nullptr);
    std::printf("dpi %d\n", GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
}

// Fonts are another process's objects, so what a text takes up is read
// from the screen: the box around its dark pixels (the black text and its
// smoothed edges, darker than any face colour). A button's own frame is
// dark too, so its outer three pixels are left out.
void inkOf(const std::string& tag, int id) {
    HWND c = control(id);
    RECT r;
    GetClientRect(c, &r);
    const int w = r.right, h = r.bottom;
    const int edge = classOf(c) == "Button" ? 3 : 0;
    std::string rgb = shownOnScreen("ink", [&] { return screenRgb(c, w, h); });
    int left = w, top = h, right = -1, bottom = -1;
    for (int y = edge; y < h - edge; ++y)
        for (int x = edge; x < w - edge; ++x) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<std::size_t>(y) * w + x) * 3;
            if (p[0] < 0xA0 && p[1] < 0xA0 && p[2] < 0xA0) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    if (right < 0) left = top = -1;
    std::printf("%s %d %d %d %d %d %d %d\n", tag.c_str(), id, left, top, right, bottom, w, h);
}

void pixelsOf(int id) {
    HWND c = control(id);
    RECT r;
    GetClientRect(c, &r);
    std::string rgb = shownOnScreen("pixels", [&] { return screenRgb(c, r.right, r.bottom); });
    std::printf("pixels %ld %ld %s\n", r.right, r.bottom, hex(rgb).c_str());
}

// The title bar's small icon, drawn by the window's non-client painting: the
// strip left of the caption text, read from the screen.
void titleBar() {
    RECT outer;
    GetWindowRect(mainWindow, &outer);
    POINT client = {0, 0};
    ClientToScreen(mainWindow, &client);
    int height = client.y - outer.top;
    std::string rgb = shownOnScreen("titlebar", [&] {
        HDC screen = GetDC(nullptr);
        std::string read;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 40; ++x) read += rgbOf(GetPixel(screen, outer.left + x, outer.top + y));
        ReleaseDC(nullptr, screen);
        return read;
    });
    std::printf("titlebar 40 %d %s\n", height, hex(rgb).c_str());
}

// The whole window, frame and title bar included, once it is on the screen.
void shown() {
    RECT outer;
    GetWindowRect(mainWindow, &outer);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    shownOnScreen("shown", [&] {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bmp = CreateCompatibleBitmap(screen, width, height);
        HGDIOBJ old = SelectObject(dc, bmp);
        BitBlt(dc, 0, 0, width, height, screen, outer.left, outer.top, SRCCOPY);
        std::string read;
        for (int y = 0; y < height; y += 2)
            for (int x = 0; x < width; x += 2) read += rgbOf(GetPixel(dc, x, y));
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return read;
    });
    std::printf("shown\n");
}

void browse(bool ok) {
    HWND dialog = waitForWindow("#32770", 20000);
    if (!dialog) {
        std::printf("error no-folder-dialog\n");
        return;
    }
    std::printf("dialog-caption %s\n", hex(textOf(dialog)).c_str());
    std::printf("main-enabled-during-dialog %d\n", IsWindowEnabled(mainWindow) ? 1 : 0);
    if (ok) {
        char desktop[MAX_PATH] = "";
        SHGetSpecialFolderPathA(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE);
        std::printf("desktop %s\n", hex(desktop).c_str());
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    } else {
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    }
    // The dialog's end gives the window back its input.
    await(ok ? "browse-ok" : "browse-cancel", "closed", [&] { return !IsWindow(dialog) && IsWindowEnabled(mainWindow); });
    std::printf("main-enabled-after-dialog %d\n", IsWindowEnabled(mainWindow) ? 1 : 0);
}

void waitExit() {
    if (WaitForSingleObject(installer.hProcess, 30000) != WAIT_OBJECT_0) {
        std::printf("error still-running\n");
        TerminateProcess(installer.hProcess, 99);
        WaitForSingleObject(installer.hProcess, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(installer.hProcess, &code);
    std::printf("exit %lu\n", code);
}

bool textHolds(int id, const std::string& wanted) {
    std::string text;
    return readText(control(id), &text, 200) && text.find(wanted) != std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_driver INSTALLER COMMAND...\n");
        return 2;
    }
    // Aware of the display's scale like the installer it looks at, so that
    // Windows hands it the window's real pixels, not ones scaled for 96 DPI.
    using SetContext = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleA("user32.dll");
    if (auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext"))))
        set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
    else
        SetProcessDPIAware();
    if (!startProgram(argv[1], &installer)) {
        std::printf("error cannot-start %lu\n", GetLastError());
        return 1;
    }
    mainWindow = waitForWindow("OneSetupWindow", 120000);
    if (!mainWindow) {
        std::printf("no-window\n");
        waitExit();
        return 0;
    }
    // The window takes input once its thread has given a control the focus.
    await("start", "focus", [] { return focusedWindow() != nullptr; });
    for (int i = 2; i < argc; ++i) {
        std::string c = argv[i];
        auto arg = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        auto id = [&]() { return std::stoi(arg()); };
        if (c == "window") reportWindow();
        else if (c == "controls") reportControls(arg());
        else if (c == "focus") reportFocus();
        else if (c == "reactivate") reactivate();
        else if (c == "key") key(arg());
        else if (c == "chars") { int target = id(); chars(target, arg()); }
        else if (c == "paste") { int target = id(); paste(target, arg()); }
        else if (c == "click") PostMessageA(control(id()), BM_CLICK, 0, 0);
        else if (c == "set") {
            int target = id();
            std::string text = unhex(arg());
            DWORD_PTR ignored;
            SendMessageTimeoutA(control(target), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, kWaitMs,
                                &ignored);
        }
        else if (c == "dpi") reportDpi();
        else if (c == "ink") {
            std::string tag = arg();
            while (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))) inkOf(tag, id());
        }
        else if (c == "progress") std::printf("progress %ld\n", static_cast<long>(SendMessageA(control(103), PBM_GETPOS, 0, 0)));
        else if (c == "pixels") pixelsOf(id());
        else if (c == "titlebar") titleBar();
        else if (c == "browse-ok") browse(true);
        else if (c == "browse-cancel") browse(false);
        else if (c == "close") PostMessageA(mainWindow, WM_CLOSE, 0, 0);
        else if (c == "wait-focus") {
            std::string wanted = arg();
            await(c, wanted, [&] { return focusedId() == std::stoi(wanted); });
            reportFocus();
        } else if (c == "wait-caption") {
            std::string wanted = arg();
            await(c, wanted, [&] { return hex(textOf(mainWindow)) == wanted; });
        } else if (c == "wait-enabled") {
            int target = id();
            std::string wanted = arg();
            await(c, std::to_string(target) + " " + wanted,
                  [&] { return (IsWindowEnabled(control(target)) ? "1" : "0") == wanted; });
        } else if (c == "wait-text") {
            int target = id();
            std::string wanted = arg();
            await(c, std::to_string(target) + " " + wanted, [&] { return textHolds(target, unhex(wanted)); }, 30000);
        }
        else if (c == "wait-exit") waitExit();
        else if (c == "shown") shown();
        else if (c == "mark") {
            HANDLE f = CreateFileA(unhex(arg()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        } else if (c == "wait-file") {
            std::string path = unhex(arg());
            DWORD seconds = static_cast<DWORD>(std::stoi(arg()));
            std::printf("file-found %d\n",
                        waitUntil([&] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }, seconds * 1000) ? 1 : 0);
        }
        else {
            std::fprintf(stderr, "unknown command %s\n", c.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    // Whatever the commands left running ends here.
    if (WaitForSingleObject(installer.hProcess, 0) != WAIT_OBJECT_0) {
        PostMessageA(mainWindow, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(installer.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(installer.hProcess, 99);
    }
    return 0;
}
