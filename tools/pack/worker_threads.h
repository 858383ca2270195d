// A lock with its condition, and a set of worker threads: the little the
// compression pipeline needs, on both systems. The Windows compilers of this
// build have no std::thread, so there it is the system's own.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace onesetup::tools {

// One lock with one condition that all waiters share. State guarded by it is read and changed with
// the lock held, and a change that may end someone's wait is followed by notifyAll().
class Monitor {
public:
    Monitor() = default;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

#ifdef _WIN32
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    // The caller holds the lock.
    template <class Ready> void waitUntil(Ready ready) {
        while (!ready()) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    }
    // Wakes every waiter, since they may wait for different things; each tests its own condition
    // again and sleeps on if it does not hold.
    void notifyAll() { WakeAllConditionVariable(&changed_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
#else
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    template <class Ready> void waitUntil(Ready ready) {
        // The caller has already locked m_, so the lock is adopted here; locking again would
        // deadlock.
        std::unique_lock<std::mutex> l(m_, std::adopt_lock);
        changed_.wait(l, ready);
        // Gives ownership back still locked. Otherwise l would unlock m_ at the end of the scope
        // and the caller's own unlock() would be one too many.
        l.release();
    }
    void notifyAll() { changed_.notify_all(); }

private:
    std::mutex m_;
    std::condition_variable changed_;
#endif
};

// Holds the monitor for a scope, so an early return or an exception releases it as well.
class Locked {
public:
    explicit Locked(Monitor& m) : m_(m) { m_.lock(); }
    ~Locked() { m_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Monitor& m_;
};

inline int processorCount() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
#else
    unsigned n = std::thread::hardware_concurrency();
    // The standard lets hardware_concurrency() return 0 when the number is not known; callers get
    // at least 1.
    return n > 0 ? static_cast<int>(n) : 1;
#endif
}

// Starts `count` threads running `body`; join() waits for them all.
class WorkerThreads {
public:
    WorkerThreads(int count, std::function<void()> body) : body_(std::move(body)) {
        for (int i = 0; i < count; ++i) start();
    }
    ~WorkerThreads() { join(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

#ifdef _WIN32
    void join() {
        for (HANDLE h : threads_) {
            WaitForSingleObject(h, INFINITE);
            CloseHandle(h);
        }
        // With the list emptied, a second join(), such as the destructor's after an explicit one,
        // finds nothing to wait for or close.
        threads_.clear();
    }

private:
    static DWORD WINAPI run(void* body) {
        (*static_cast<std::function<void()>*>(body))();
        return 0;
    }
    void start() {
        // The thread gets a pointer to body_ itself, so this object must stay where it is until
        // join() returns; the destructor joins first.
        HANDLE h = CreateThread(nullptr, 0, &WorkerThreads::run, &body_, 0, nullptr);
        if (h) threads_.push_back(h);
    }
    std::vector<HANDLE> threads_;
#else
    void join() {
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

private:
    void start() { threads_.emplace_back(body_); }
    std::vector<std::thread> threads_;
#endif
    std::function<void()> body_;
};

} // namespace onesetup::tools
