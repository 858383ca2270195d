// The example application that examples/hello packs: a small window that
// greets the user. It records how it was started (its command line and
// current folder) in hello-run.txt beside itself, so that a run of the
// installer can be checked afterwards.
#include <windows.h>

#include <string>

namespace {

const char kClass[] = "OnesetupHello";

void recordStart() {
    char exe[MAX_PATH], cwd[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string path(exe, n);
    path = path.substr(0, path.find_last_of('\\') + 1) + "hello-run.txt";
    GetCurrentDirectoryA(MAX_PATH, cwd);
    std::string record = std::string("command line: ") + GetCommandLineA() + "\r\ncurrent folder: " + cwd + "\r\n";
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(f);
}

LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT r;
        GetClientRect(w, &r);
        DrawTextA(dc, "你好！安装成功。", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(w, &ps);
        return 0;
    }
    case WM_TIMER:
        DestroyWindow(w);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int show) {
    recordStart();
    WNDCLASSA wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);
    HWND w = CreateWindowA(kClass, "你好程序", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 320, 160, nullptr,
                           nullptr, instance, nullptr);
    ShowWindow(w, show);
    // "--first-run" greets for a moment and ends by itself, as a demo does.
    if (std::string(cmdLine).find("--first-run") != std::string::npos) SetTimer(w, 1, 3000, nullptr);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return 0;
}
