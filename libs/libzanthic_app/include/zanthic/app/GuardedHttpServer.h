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
// server, then serve(). What it takes from httplib beyond its public API is
// in HttplibServer.h; each turn of its waiting thread accepts (Acceptor.h),
// sweeps the waiting connections (WaitingRoom.h) and hands complete requests
// to the handler threads (HandlerPool.h).
//
// Threads: serve() runs the waiting thread on the caller's thread and starts
// the handler threads; stop() from any thread ends it, also before serve().
// Exception boundary: httplib turns what a handler throws into a 500; what
// escapes httplib's processing of one request ends that connection only.
#include <atomic>
#include <set>
#include <string>
#include <utility>

#include "zanthic/app/HttpLimits.h"
#include "zanthic/app/HttplibServer.h"
#include "zanthic/app/UniqueFd.h"

namespace zanthic {
namespace app {

struct HttpConnection;

class GuardedHttpServer : public HttplibServer {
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
    void takesBodies(const std::string& method);
    // Runs one request on a handler thread; true when the connection stays
    // open for more.
    bool handleOne(HttpConnection& connection);
    void wake();
    // Empties the wake pipe.
    void drainWakes();

    const HttpLimits limits_;
    std::set<std::string> bodyMethods_;  // set before serve()
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    std::atomic<bool> stopping_{false};
};

}  // namespace app
}  // namespace zanthic
