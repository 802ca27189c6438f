#pragma once
// The handler threads and the hand-over between them and the waiting thread:
// complete requests go to the threads (handOver), kept-alive connections come
// back (takeReturned) with a wake of the waiting thread.
//
// Threads: handOver, queued, takeReturned and stop from the waiting thread;
// handle and wake run on the handler threads.
// Exception boundary: what handle throws ends that connection only.
#include <cstddef>
#include <deque>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "HttpConnection.h"
#include "zanthic/common/Mutex.h"

namespace zanthic {
namespace app {

class HandlerPool {
  public:
    // Runs one request; true when the connection stays open for more.
    using Handle = std::function<bool(HttpConnection&)>;

    HandlerPool(size_t threads, Handle handle, std::function<void()> wake);
    // Stops, if stop() has not.
    ~HandlerPool();
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    void handOver(HttpConnection connection);
    // Complete requests that wait for a thread.
    size_t queued();
    std::deque<HttpConnection> takeReturned();
    // Closes what waits, wakes the handlers from their sockets and joins them.
    void stop();

  private:
    void run();

    const Handle handle_;
    const std::function<void()> wake_;
    common::Mutex mutex_;
    common::CondVar readyChanged_;
    std::deque<HttpConnection> ready_ GUARDED_BY(mutex_);     // for the handler threads
    std::deque<HttpConnection> returned_ GUARDED_BY(mutex_);  // kept-alive, back from them
    std::set<int> handling_ GUARDED_BY(mutex_);               // sockets the threads hold
    bool quitting_ GUARDED_BY(mutex_) = false;
    std::vector<std::thread> threads_;
};

}  // namespace app
}  // namespace zanthic
