#pragma once
// The connection's lock, its scoped holder and its condition variable, in
// types that clang's -Wthread-safety understands (std::mutex carries no
// attributes in libstdc++).
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "internal/ThreadAnnotations.h"

namespace qpid {
namespace messaging {
namespace internal {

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

// Waits release the mutex while they sleep and hold it again when they return.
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

  private:
    std::condition_variable changed_;
};

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
