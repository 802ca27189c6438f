#pragma once
// What a client of our HTTP servers may hold, and for how long. Everything a
// client controls is bounded: the time and the bytes of a request's head, the
// connections that wait for one, how long a kept-alive connection may idle and
// how long a write may make no progress.
#include <chrono>
#include <cstddef>

namespace zanthic {
namespace app {

struct HttpLimits {
    // From a connection's first wait to the blank line that ends its head
    // (request line and headers); past it the connection is closed (408).
    std::chrono::milliseconds headerTimeout{5000};
    // A kept-alive connection that sends nothing for this long is closed.
    std::chrono::milliseconds idleTimeout{5000};
    // A write that makes no progress for this long ends the connection.
    std::chrono::milliseconds writeTimeout{5000};
    // The whole head; a longer one gets 431 and the connection is closed.
    size_t maxHeaderBytes = 16 * 1024;
    // A request's body, read by the waiting thread within the header time-out
    // before a handler sees the request; a longer one gets 413 unread. Only
    // methods with routes that take a body may send one (GuardedHttpServer.h).
    size_t maxBodyBytes = 8 * 1024;
    // Connections waiting for a head or idle between requests, held by one
    // thread, not by the handlers' threads. When more come, the oldest of
    // them goes.
    size_t maxWaiting = 256;
    // Of those, the most from one client address. When one address has this
    // many, its own oldest makes room for its next; when all are taken, the
    // oldest of the address holding most goes, never another address's to
    // make room for one that holds as many or more.
    size_t maxWaitingPerAddress = 32;
    // Threads that run handlers; only requests whose head is complete reach them.
    size_t handlerThreads = 2;
    // Requests on one connection before it is closed.
    size_t maxRequestsPerConnection = 100;
    // Bytes a connection's send queue may hold that are not sent yet
    // (TCP_NOTSENT_LOWAT): a write waits below it, so little queues behind a
    // slow reader.
    int unsentBytes = 16 * 1024;
};

}  // namespace app
}  // namespace zanthic
