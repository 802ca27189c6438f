#pragma once
// A lock, its scoped holder and a condition variable, in types that clang's
// -Wthread-safety understands (std::mutex carries no attributes in
// libstdc++). Every class that holds a lock uses these, so that the fields it
// guards say so (GUARDED_BY) and the build checks it.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "zanthic/common/ThreadAnnotations.h"

namespace zanthic {
namespace common {

class LOCKABLE Mutex {
  public:
    void lock() EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
    void unlock() UNLOCK_FUNCTION() { mutex_.unlock(); }

  private:
    friend class CondVar;
    std::mutex mutex_;
};

// Holds the mutex from construction to the end of the scope.
class SCOPED_LOCKABLE MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) EXCLUSIVE_LOCK_FUNCTION(mutex) : mutex_(mutex) {
        mutex_.lock();
    }
    ~MutexLock() UNLOCK_FUNCTION() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mutex_;
};

// Waits release the mutex while they sleep and hold it again when they
// return. They may wake without a notify: callers wait in a loop on their
// condition.
class CondVar {
  public:
    using Clock = std::chrono::steady_clock;

    void wait(Mutex& mutex) EXCLUSIVE_LOCKS_REQUIRED(mutex) {
        std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
        changed_.wait(lock);
        lock.release();
    }
    // False once the deadline has passed.
    bool waitUntil(Mutex& mutex, Clock::time_point deadline) EXCLUSIVE_LOCKS_REQUIRED(mutex) {
        std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
        const bool woken = changed_.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    void notifyAll() { changed_.notify_all(); }
    void notifyOne() { changed_.notify_one(); }

  private:
    std::condition_variable changed_;
};

}  // namespace common
}  // namespace zanthic
