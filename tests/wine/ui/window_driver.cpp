// Drives the installer's window through real Win32 calls and messages and
// reports what it finds, one "key value" line each, for the host-side tests.
//
//   window_driver INSTALLER COMMAND...
//
// starts INSTALLER, waits for its window and runs the commands in order:
//   window            outer rectangle, client size, caption, style, screen
//   controls TAG      every child, one line under the key TAG: id class
//                     left top width height (in its parent) left top (in
//                     the window's client area) visible enabled parent-id text
//   focus             the id of the control with the keyboard focus
//   key NAME          tab, shift-tab, esc, enter, space, or a letter, typed
//                     through the system's input queue
//   chars ID TEXT     WM_CHAR messages for TEXT sent to control ID
//   paste ID          WM_PASTE to control ID, with TEXT on the clipboard
//   click ID          BM_CLICK posted to control ID
//   progress          the progress bar's position
//   pixels ID         the control's client area as the screen shows it
//   titlebar          the small icon's place on the title bar as shown
//   browse-ok         in the open folder dialog: press OK on the folder it
//                     starts at (the desktop), and report that folder's path
//   browse-cancel     in the open folder dialog: press Cancel
//   close             WM_CLOSE posted to the window, as the close box sends it
//   sleep MS
//   wait-exit         the exit code, once the installer has ended
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

PROCESS_INFORMATION installer{};
HWND mainWindow = nullptr;

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::string textOf(HWND w) {
    // WM_GETTEXT crosses the process boundary with its buffer.
    int n = static_cast<int>(SendMessageA(w, WM_GETTEXTLENGTH, 0, 0));
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    n = static_cast<int>(SendMessageA(w, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(&s[0])));
    s.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return s;
}

std::string classOf(HWND w) {
    char buf[256];
    int n = GetClassNameA(w, buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

struct Search {
    DWORD pid;
    const char* cls;
    HWND found;
};

BOOL CALLBACK findTopLevel(HWND w, LPARAM p) {
    Search* s = reinterpret_cast<Search*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == s->pid && IsWindowVisible(w) && (!s->cls || classOf(w) == s->cls)) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

HWND waitForWindow(const char* cls, DWORD timeoutMs) {
    DWORD deadline = GetTickCount() + timeoutMs;
    while (GetTickCount() < deadline) {
        Search s{installer.dwProcessId, cls, nullptr};
        EnumWindows(findTopLevel, reinterpret_cast<LPARAM>(&s));
        if (s.found) return s.found;
        if (WaitForSingleObject(installer.hProcess, 100) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

BOOL CALLBACK collect(HWND w, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
    return TRUE;
}

std::vector<HWND> childrenOf(HWND w) {
    std::vector<HWND> v;
    EnumChildWindows(w, collect, reinterpret_cast<LPARAM>(&v));
    return v;
}

HWND control(int id) {
    for (HWND c : childrenOf(mainWindow))
        if (GetDlgCtrlID(c) == id) return c;
    return nullptr;
}

void settle() {
    Sleep(150);
    DWORD_PTR ignored;
    SendMessageTimeoutA(mainWindow, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
    Sleep(150);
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

void reportFocus() {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(installer.dwThreadId, &info);
    int id = !info.hwndFocus ? -1 : info.hwndFocus == mainWindow ? 0 : GetDlgCtrlID(info.hwndFocus);
    std::printf("focus %d\n", id);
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
    SetForegroundWindow(mainWindow);
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    settle();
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
    settle();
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
    settle();
}

// What the screen shows: another process's window DC reads back black here.
void reportPixels(HWND w, int left, int top, int width, int height) {
    POINT origin = {left, top};
    ClientToScreen(w, &origin);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(dc, bmp);
    BitBlt(dc, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    std::string rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            COLORREF c = GetPixel(dc, x, y);
            rgb += static_cast<char>(GetRValue(c));
            rgb += static_cast<char>(GetGValue(c));
            rgb += static_cast<char>(GetBValue(c));
        }
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    std::printf("pixels %d %d %s\n", width, height, hex(rgb).c_str());
}

void pixelsOf(int id) {
    HWND c = control(id);
    RECT r;
    GetClientRect(c, &r);
    reportPixels(c, 0, 0, r.right, r.bottom);
}

// The title bar's small icon, drawn by the window's non-client painting: the
// strip left of the caption text, read from the screen.
void titleBar() {
    RECT outer;
    GetWindowRect(mainWindow, &outer);
    POINT client = {0, 0};
    ClientToScreen(mainWindow, &client);
    int height = client.y - outer.top;
    HDC screen = GetDC(nullptr);
    std::string rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 40; ++x) {
            COLORREF c = GetPixel(screen, outer.left + x, outer.top + y);
            rgb += static_cast<char>(GetRValue(c));
            rgb += static_cast<char>(GetGValue(c));
            rgb += static_cast<char>(GetBValue(c));
        }
    ReleaseDC(nullptr, screen);
    std::printf("titlebar 40 %d %s\n", height, hex(rgb).c_str());
}

HWND folderDialog() { return waitForWindow("#32770", 20000); }

void browse(bool ok) {
    HWND dialog = folderDialog();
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
    DWORD deadline = GetTickCount() + 10000;
    while (IsWindow(dialog) && GetTickCount() < deadline) Sleep(50);
    settle();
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_driver INSTALLER COMMAND...\n");
        return 2;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = std::string("\"") + argv[1] + "\"";
    if (!CreateProcessA(argv[1], &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &installer)) {
        std::printf("error cannot-start %lu\n", GetLastError());
        return 1;
    }
    mainWindow = waitForWindow("OneSetupWindow", 120000);
    if (!mainWindow) {
        std::printf("no-window\n");
        waitExit();
        return 0;
    }
    settle();
    for (int i = 2; i < argc; ++i) {
        std::string c = argv[i];
        auto arg = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (c == "window") reportWindow();
        else if (c == "controls") reportControls(arg());
        else if (c == "focus") reportFocus();
        else if (c == "key") key(arg());
        else if (c == "chars") { int id = std::stoi(arg()); chars(id, arg()); }
        else if (c == "paste") { int id = std::stoi(arg()); paste(id, arg()); }
        else if (c == "click") { PostMessageA(control(std::stoi(arg())), BM_CLICK, 0, 0); settle(); }
        else if (c == "progress") std::printf("progress %ld\n", static_cast<long>(SendMessageA(control(103), PBM_GETPOS, 0, 0)));
        else if (c == "pixels") pixelsOf(std::stoi(arg()));
        else if (c == "titlebar") titleBar();
        else if (c == "browse-ok") browse(true);
        else if (c == "browse-cancel") browse(false);
        else if (c == "close") PostMessageA(mainWindow, WM_CLOSE, 0, 0);
        else if (c == "sleep") Sleep(static_cast<DWORD>(std::stoi(arg())));
        else if (c == "wait-exit") waitExit();
        std::fflush(stdout);
    }
    // Whatever the commands left running ends here.
    if (WaitForSingleObject(installer.hProcess, 0) != WAIT_OBJECT_0) {
        PostMessageA(mainWindow, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(installer.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(installer.hProcess, 99);
    }
    return 0;
}
