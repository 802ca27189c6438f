#pragma once
// An interruptible wait: a flag that stop() sets, and waits that return as
// soon as it is set, instead of sleeping in slices and looking at a flag
// between them. A wait may also end when a condition of its owner holds
// (done): whoever changes what done reads calls wake() after the change.
//
// Threads: any thread may stop, reset, wake and wait. done is called with
// the flag's lock held: it reads atomics or plain values and takes no lock.
// A Watch lets a wait on a condition variable of its own (a wait for a reply,
// under that variable's mutex) end at a stop too: stop() and wake() notify
// it, taking the watched mutex while holding the flag's lock, so whoever
// holds the watched mutex never takes the flag's lock (stopped() takes none).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "zanthic/common/Mutex.h"

namespace zanthic {
namespace common {

class StopFlag {
  public:
    using Clock = CondVar::Clock;
    using Done = std::function<bool()>;

    StopFlag() = default;
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    // Sets the flag and wakes every wait: they return at once, and so do
    // those that come later, until reset().
    void stop() LOCKS_EXCLUDED(mutex_) {
        MutexLock lock(mutex_);
        stopped_ = true;
        notifyLocked();
    }
    // Clears the flag, for a start after a stop.
    void reset() { stopped_ = false; }
    bool stopped() const { return stopped_; }
    // Wakes every wait without stopping it, so that it looks at its done again.
    void wake() LOCKS_EXCLUDED(mutex_) {
        MutexLock lock(mutex_);
        notifyLocked();
    }

    // Sleeps until deadline, a stop, or done() (looked at first and on each
    // wake). True when the whole time passed: neither stopped nor done.
    bool waitUntil(Clock::time_point deadline, const Done& done = nullptr) LOCKS_EXCLUDED(mutex_) {
        MutexLock lock(mutex_);
        for (;;) {
            if (stopped_ || (done && done())) return false;
            if (Clock::now() >= deadline) return true;
            changed_.waitUntil(mutex_, deadline);
        }
    }
    template <class Rep, class Period>
    bool waitFor(std::chrono::duration<Rep, Period> time, const Done& done = nullptr) {
        const auto wait = std::chrono::duration_cast<Clock::duration>(
            std::max(time, std::chrono::duration<Rep, Period>::zero()));
        return waitUntil(Clock::now() + wait, done);
    }
    // Sleeps until a stop, or done() when given.
    void wait(const Done& done = nullptr) LOCKS_EXCLUDED(mutex_) {
        MutexLock lock(mutex_);
        while (!stopped_ && !(done && done())) changed_.wait(mutex_);
    }

    // While it lives, stop() and wake() also notify changed (under mutex).
    // Make it before taking mutex, and let it go after releasing it.
    class Watch {
      public:
        Watch(StopFlag& flag, Mutex& mutex, CondVar& changed)
            : flag_(flag), mutex_(mutex), changed_(changed) {
            MutexLock lock(flag_.mutex_);
            flag_.watches_.push_back(this);
        }
        ~Watch() {
            MutexLock lock(flag_.mutex_);
            auto& watches = flag_.watches_;
            watches.erase(std::find(watches.begin(), watches.end(), this));
        }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

      private:
        friend class StopFlag;
        StopFlag& flag_;
        Mutex& mutex_;
        CondVar& changed_;
    };

  private:
    void notifyLocked() EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
        changed_.notifyAll();
        for (Watch* watch : watches_) {
            MutexLock lock(watch->mutex_);
            watch->changed_.notifyAll();
        }
    }

    Mutex mutex_;
    CondVar changed_;
    std::atomic<bool> stopped_{false};
    std::vector<Watch*> watches_ GUARDED_BY(mutex_);
};

}  // namespace common
}  // namespace zanthic
