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
// The waiting connections are bounded, in all and for each client address:
// when more come, the oldest of the address holding most goes.
//
// Request bodies: a request that announces one (Content-Length above 0 or
// Transfer-Encoding) is answered at once, unread, unless a route of its
// method takes bodies (added with Post, Put or Patch here): 405 for other
// methods, 413 for GET and HEAD and for bodies above maxBodyBytes, 411 for
// bodies without a length. A body that is taken is read by the waiting
// thread, within the head's time-out, before a handler thread sees it.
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
#include <utility>
#include <vector>

#include "zanthic/common/Mutex.h"

#include "zanthic/app/HttpLimits.h"

namespace zanthic {
namespace app {

class GuardedHttpServer : public httplib::Server {
  public:
    explicit GuardedHttpServer(HttpLimits limits);
    ~GuardedHttpServer() override;

    // As httplib's, and the method's requests may then carry bodies.
    template <class... Args>
    GuardedHttpServer& Post(Args&&... args) {
        takesBodies("POST");
        httplib::Server::Post(std::forward<Args>(args)...);
        return *this;
    }
    template <class... Args>
    GuardedHttpServer& Put(Args&&... args) {
        takesBodies("PUT");
        httplib::Server::Put(std::forward<Args>(args)...);
        return *this;
    }
    template <class... Args>
    GuardedHttpServer& Patch(Args&&... args) {
        takesBodies("PATCH");
        httplib::Server::Patch(std::forward<Args>(args)...);
        return *this;
    }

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
        std::string peer;            // the client's address, without its port
        size_t requestBytes = 0;     // head and body of the request read, once its head came
    };

    void takesBodies(const std::string& method);
    // The whole request, head and body, has come.
    static bool complete(const Connection& c) {
        return c.requestBytes > 0 && c.input.size() >= c.requestBytes;
    }
    // A head has come that was not judged yet.
    static bool unjudged(const Connection& c);
    // Reads what came; false when the connection is done with (closed). A
    // head that came is judged: its body, if any, is waited for or refused.

    void acceptSome(int listening, std::vector<Connection>& waiting);
    bool readHead(Connection& connection);
    // Judges the head that ends at endOfHead; false when it was refused and closed.
    bool judge(Connection& connection, size_t endOfHead);
    // Why the request whose head is head may not go on (a whole answer), or
    // empty with *bodyBytes set to the body to read.
    std::string bodyRefusal(const std::string& head, size_t* bodyBytes) const;
    // Closes one waiting connection when peer may not add one more: false
    // when the new one itself is to go.
    bool makeRoomFor(const std::string& peer, std::vector<Connection>& waiting);
    void handOver(Connection connection);
    void handlerLoop();
    // Runs one request; true when the connection stays open for more.
    bool handleOne(Connection& connection);
    void wake();
    void endAll(std::vector<Connection>& waiting);

    const HttpLimits limits_;
    std::set<std::string> bodyMethods_;  // set before serve()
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
