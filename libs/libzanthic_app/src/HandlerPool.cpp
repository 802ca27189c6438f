/*
 * Runs requests on a fixed set of threads. A connection moves from ready_ into a thread's own
 * variable, then either into returned_ or to its close, so it has one owner at a time. The handler
 * itself runs without the lock. After stop() no thread is left to take work, so a pool is not
 * started again.
 */
#include "HandlerPool.h"

#include <sys/socket.h>

#include <exception>
#include <utility>

namespace zanthic {
namespace app {

HandlerPool::HandlerPool(size_t threads, Handle handle, std::function<void()> wake)
    : handle_(std::move(handle)), wake_(std::move(wake)) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

HandlerPool::~HandlerPool() {
    stop();
}

void HandlerPool::handOver(HttpConnection connection) {
    {
        common::MutexLock lock(mutex_);
        ready_.push_back(std::move(connection));
    }
    readyChanged_.notifyOne();
}

size_t HandlerPool::queued() {
    common::MutexLock lock(mutex_);
    return ready_.size();
}

std::deque<HttpConnection> HandlerPool::takeReturned() {
    common::MutexLock lock(mutex_);
    return std::exchange(returned_, {});
}

void HandlerPool::run() {
    for (;;) {
        HttpConnection c;
        {
            common::MutexLock lock(mutex_);
            while (!quitting_ && ready_.empty()) readyChanged_.wait(mutex_);
            if (quitting_) return;
            c = std::move(ready_.front());
            ready_.pop_front();
            // Noted under the same lock that took it from the queue, so stop() finds it either in
            // ready_ or here.
            handling_.insert(c.fd.get());
        }
        bool keep = false;
        try {
            keep = handle_(c);
        } catch (const std::exception&) {
            keep = false;
        }
        common::MutexLock lock(mutex_);
        // Taken out before the socket is closed: the system may reuse the number, and stop() would
        // then shut down a stranger's connection.
        handling_.erase(c.fd.get());
        if (keep && !quitting_) {
            returned_.push_back(std::move(c));
            wake_();
        } else {
            closeWith(c);
        }
    }
}

void HandlerPool::stop() {
    {
        common::MutexLock lock(mutex_);
        quitting_ = true;
        for (HttpConnection& c : ready_) closeWith(c);
        ready_.clear();
        // A handler waiting on its socket wakes at once.
        for (int fd : handling_) shutdown(fd, SHUT_RDWR);
    }
    readyChanged_.notifyAll();
    // Joined without the lock, which the threads need to finish their connections.
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    common::MutexLock lock(mutex_);
    for (HttpConnection& c : returned_) closeWith(c);
    returned_.clear();
}

}  // namespace app
}  // namespace zanthic
