#pragma once
// cpp-httplib's Server with limits of our own around it (HttpLimits.h).
// httplib 0.11 gives each accepted connection a pool thread at once, and
// bounds only one header line's length and each read's time, so slow or
// endless heads could take every thread. Here one thread accepts, and reads
// every connection's head itself, within a total time and a total size
// (431 beyond it); only a complete head goes to a handler thread, once its
// connection takes bytes (a client that does not read its answers stays
// with the waiting thread until its time is up), and the handler
// hands it to httplib's own request processing (routing, handlers,
// responses, content providers are httplib's). Between requests a kept-alive
// connection goes back to the waiting thread, bounded by the idle time-out.
// The waiting connections are bounded: when more come, the oldest goes.
//
// Bind with bindHttpServer (HttpListen.h), add routes as on any httplib
// server, then serve().
//
// Threads: serve() runs the waiting thread on the caller's thread and starts
// the handler threads; stop() from any thread ends it, also before serve().
// Exception boundary: httplib turns what a handler throws into a 500; what
// escapes httplib's processing of one request ends that connection only.
#include <httplib.h>

#include <atomic>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zanthic/common/Mutex.h"

#include "zanthic/app/HttpLimits.h"

namespace zanthic {
namespace app {

class GuardedHttpServer : public httplib::Server {
  public:
    explicit GuardedHttpServer(HttpLimits limits);
    ~GuardedHttpServer() override;

    // Serves the bound socket until stop().
    void serve();
    void stop();

  private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        std::string input;           // read and not yet used
        Clock::time_point since;     // when it came to wait (the oldest goes first)
        Clock::time_point deadline;  // for its head, or its idle time-out
        bool idle = false;           // between requests, nothing read yet
        size_t requests = 0;
    };

    void acceptSome(int listening, std::vector<Connection>& waiting);
    // Reads what came; false when the connection is done with (closed).
    bool readHead(Connection& connection);
    void handOver(Connection connection);
    void handlerLoop();
    // Runs one request; true when the connection stays open for more.
    bool handleOne(Connection& connection);
    void wake();
    void endAll(std::vector<Connection>& waiting);

    const HttpLimits limits_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};

    common::Mutex mutex_;
    common::CondVar readyChanged_;
    std::deque<Connection> ready_ GUARDED_BY(mutex_);     // complete heads for the handler threads
    std::deque<Connection> returned_ GUARDED_BY(mutex_);  // kept-alive connections back from them
    std::set<int> handling_ GUARDED_BY(mutex_);           // sockets the handler threads hold
    bool quitting_ GUARDED_BY(mutex_) = false;
    std::vector<std::thread> handlers_;
};

}  // namespace app
}  // namespace zanthic
