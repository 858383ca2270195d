// Why the x86 installer keeps one thread under the i386 emulation (see
// bench/x86_threads_probe.sh): two threads fed by the main thread through
// (cv) a slim lock and condition variable, as the installer's reading and
// closing threads are, or (event) a critical section and an auto-reset
// event, as its worker's mailbox is; 50 rounds of threads that start and
// end, or (cv-once) one long round. Nothing of the installer is in it.
#include <windows.h>
#include <cstdio>
#include <cstring>

static FILE* out;
static void note(const char* s, int n = -1) { fprintf(out, "%lu %s %d\n", GetTickCount(), s, n); fflush(out); }

static SRWLOCK lock = SRWLOCK_INIT;
static CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
static CRITICAL_SECTION cs;
static HANDLE wake;
static volatile LONG queued = 0, ending = 0;
static bool useEvent = false;

static DWORD WINAPI consumer(void*) {
    for (;;) {
        if (useEvent) {
            EnterCriticalSection(&cs);
            const bool empty = queued == 0, done = ending != 0;
            queued = 0;
            LeaveCriticalSection(&cs);
            if (empty && done) return 0;
            if (empty) WaitForSingleObject(wake, 50);
            continue;
        }
        AcquireSRWLockExclusive(&lock);
        while (queued == 0 && !ending) SleepConditionVariableSRW(&cv, &lock, INFINITE, 0);
        if (queued == 0 && ending) { ReleaseSRWLockExclusive(&lock); return 0; }
        queued = 0;
        ReleaseSRWLockExclusive(&lock);
    }
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "cv";
    out = fopen(argc > 2 ? argv[2] : "repro2.log", "w");
    useEvent = std::strcmp(mode, "event") == 0;
    const int rounds = std::strcmp(mode, "cv-once") == 0 ? 1 : 50;
    const int feeds = std::strcmp(mode, "cv-once") == 0 ? 100000 : 2000;
    InitializeCriticalSection(&cs);
    wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    note(mode);
    for (int round = 0; round < rounds; ++round) {
        ending = 0;
        HANDLE t[2];
        for (int k = 0; k < 2; ++k) t[k] = CreateThread(nullptr, 0, consumer, nullptr, 0, nullptr);
        for (int i = 0; i < feeds; ++i) {
            if (useEvent) {
                EnterCriticalSection(&cs); ++queued; LeaveCriticalSection(&cs); SetEvent(wake);
            } else {
                AcquireSRWLockExclusive(&lock); ++queued; ReleaseSRWLockExclusive(&lock); WakeConditionVariable(&cv);
            }
        }
        if (useEvent) { EnterCriticalSection(&cs); ending = 1; LeaveCriticalSection(&cs); SetEvent(wake); SetEvent(wake); }
        else { AcquireSRWLockExclusive(&lock); ending = 1; ReleaseSRWLockExclusive(&lock); WakeAllConditionVariable(&cv); }
        if (WaitForMultipleObjects(2, t, TRUE, 60000) != WAIT_OBJECT_0) { note("hung in round", round); return 3; }
        CloseHandle(t[0]); CloseHandle(t[1]);
        note("round", round);
    }
    note("end");
    return 0;
}
