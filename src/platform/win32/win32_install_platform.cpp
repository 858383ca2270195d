#include "platform/win32/win32_install_platform.h"

#include "platform/win32/win32_shell_helpers.h"
#include "platform/win32/win32_unelevated.h"

#include <windows.h>
#include <exdisp.h>
#include <objbase.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <vector>

namespace onesetup {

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

namespace {

Text specialFolder(int csidl) {
    char path[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathA(nullptr, path, csidl, FALSE)) return Text();
    Text folder(path);
    if (folder.empty()) return folder;
    if (compareText(rightText(folder, 1), "\\") != 0) folder = concatText({folder, "\\"});
    return folder;
}

} // namespace

Text Win32InstallPlatform::getDesktopFolder() { return specialFolder(CSIDL_DESKTOPDIRECTORY); }

Text Win32InstallPlatform::getProgramsFolder(bool allUsers) {
    return specialFolder(allUsers ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS);
}

bool Win32InstallPlatform::createShortcut(const ShortcutRequest& shortcut) {
    // The link may be saved on a thread of its own while the window answers:
    // COM is joined here for the call (on the window's thread, where start-up
    // initialised it, this only counts up and down again).
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool saved = saveShellLink(shortcut);
    if (SUCCEEDED(joined)) CoUninitialize();
    return saved;
}

bool Win32InstallPlatform::saveShellLink(const ShortcutRequest& shortcut) {
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))))
        return false;
    link->SetPath(shortcut.target.c_str());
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

bool Win32InstallPlatform::isElevated() { return processIsElevated(); }

bool Win32InstallPlatform::runProgramAsDesktopUser(const Text& program, const Text& arguments) {
    // Called on a thread of its own while the window answers: COM is joined
    // for the call, as for a link.
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool started = startThroughDesktopShell(program, arguments);
    if (SUCCEEDED(joined)) CoUninitialize();
    return started;
}

bool Win32InstallPlatform::runProgramUnelevated(const Text& commandLine) {
    return startWithUnelevatedToken(commandLine);
}

namespace {

// Dispatches every message waiting for this thread. False once the quit
// message has come: the window's message loop still has to see it, so it is
// posted again, and nothing is left to handle events for.
bool handleWaitingMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}

#ifdef _WIN64
// What the work's thread posts and the waiting thread takes. The waiting
// thread is woken only when the box goes from empty to holding a value: it
// takes everything in the box each time it wakes, so a busy window costs the
// work no more than one wake-up.
struct Mailbox {
    CRITICAL_SECTION lock;
    std::vector<int32_t> values;
    HANDLE wake = nullptr;
    const BackgroundWork* work = nullptr;
};

void post(Mailbox& box, int32_t value) {
    EnterCriticalSection(&box.lock);
    const bool wasEmpty = box.values.empty();
    box.values.push_back(value);
    LeaveCriticalSection(&box.lock);
    if (wasEmpty) SetEvent(box.wake);
}

void deliverPosted(Mailbox& box, const PostValue& receive) {
    std::vector<int32_t> values;
    EnterCriticalSection(&box.lock);
    values.swap(box.values);
    LeaveCriticalSection(&box.lock);
    for (int32_t v : values) receive(v);
}

DWORD WINAPI runBackgroundWork(void* p) {
    Mailbox& box = *static_cast<Mailbox*>(p);
    (*box.work)([&box](int32_t value) { post(box, value); });
    return 0;
}
#endif

} // namespace

void Win32InstallPlatform::delayWithEvents(int32_t milliseconds) {
    if (milliseconds <= 0) return;
    const DWORD start = GetTickCount();
    const DWORD delay = static_cast<DWORD>(milliseconds);
    for (;;) {
        if (!handleWaitingMessages()) return;
        DWORD elapsed = GetTickCount() - start;
        if (elapsed > delay) return;
        // Wakes for the next message, so the window answers as promptly as a
        // busy loop would, without taking a processor for the whole pause.
        MsgWaitForMultipleObjectsEx(0, nullptr, delay - elapsed + 1, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

#ifdef _WIN64
void Win32InstallPlatform::runWithEvents(const BackgroundWork& work, const PostValue& receive) {
    Mailbox box;
    box.work = &work;
    box.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    InitializeCriticalSection(&box.lock);
    HANDLE thread = box.wake ? CreateThread(nullptr, 0, runBackgroundWork, &box, 0, nullptr) : nullptr;
    if (!thread) {
        DeleteCriticalSection(&box.lock);
        if (box.wake) CloseHandle(box.wake);
        work(receive);
        return;
    }
    worker_ = thread;
    // After the quit message only the work and its values are waited for.
    bool answering = true;
    for (;;) {
        HANDLE waits[2] = {thread, box.wake};
        if (answering) MsgWaitForMultipleObjectsEx(2, waits, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        else WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        // Messages first: a cancel waits for no progress value.
        if (answering) answering = handleWaitingMessages();
        deliverPosted(box, receive);
        if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) break;
    }
    deliverPosted(box, receive);  // what the work posted just before it ended
    worker_ = nullptr;
    CloseHandle(thread);
    CloseHandle(box.wake);
    DeleteCriticalSection(&box.lock);
}

bool Win32InstallPlatform::answersFromInsideWork() { return false; }

void Win32InstallPlatform::answerMeanwhile() {}
#else
// The 32-bit installer keeps its work on the window's thread: under the
// i386 emulation its Wine tests run in, a 32-bit program with two threads
// at once crashes or hangs (docs/design-install.md). The window answers all
// the same, from inside the work: each of its small steps asks whether to
// stop, and that question handles what is waiting for the window.
void Win32InstallPlatform::runWithEvents(const BackgroundWork& work, const PostValue& receive) {
    const bool outer = answeringInLine_;
    answeringInLine_ = true;
    lastAnswered_ = GetTickCount();
    work(receive);
    answeringInLine_ = outer;
}

bool Win32InstallPlatform::answersFromInsideWork() { return true; }

// Every look at the queue is a round trip to Wine's server (and a system
// call on Windows): with 20,000 small entries asking one each, the
// extraction would pay more for the looks than for the files. Every 25 ms
// is still 40 times within the second a window may go unanswered.
void Win32InstallPlatform::answerMeanwhile() {
    constexpr DWORD kAnswerEvery = 25;
    if (!answeringInLine_ || GetTickCount() - lastAnswered_ < kAnswerEvery) return;
    // A handler run from here does not handle events again from inside its
    // own work; after the quit message, nothing is left to handle them for.
    answeringInLine_ = false;
    const bool goOn = handleWaitingMessages();
    answeringInLine_ = goOn;
    lastAnswered_ = GetTickCount();
}
#endif

// The program is ending: no click or key is handled any more, but messages
// sent to the window (WM_NULL from a system that asks whether it hangs,
// WM_GETTEXT from a reader) are answered while the work winds down, so the
// window is never taken for a hung one.
void Win32InstallPlatform::awaitWork() {
    if (!worker_) return;
    HANDLE worker = static_cast<HANDLE>(worker_);
    while (MsgWaitForMultipleObjectsEx(1, &worker, INFINITE, QS_SENDMESSAGE, 0) != WAIT_OBJECT_0) {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

} // namespace onesetup
