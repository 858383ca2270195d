// One thread beside the caller's, with the lock and the wake-up that the two
// share, for work whose only effects are what it hands back (reading and
// inflating an archive, say). The caller owns it: join() before it goes.
#pragma once

#include <functional>

namespace onesetup {

class AsideThread {
public:
    virtual ~AsideThread() = default;
    // Runs `work` on the thread; false when no thread could be had, and the
    // caller then does without it.
    virtual bool start(std::function<void()> work) = 0;
    // Returns once the work has ended; at once when it never started.
    virtual void join() = 0;

    virtual void lock() = 0;
    virtual void unlock() = 0;
    // With the lock held: lets it go until a notifyAll(), then holds it
    // again. It may also return without one, so the caller asks again.
    virtual void wait() = 0;
    virtual void notifyAll() = 0;
};

} // namespace onesetup
