#pragma once
// How the HTTP code meets a client's socket without waiting, and the one rule
// that tells a client that has gone from one that is only slow.
#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace zanthic {
namespace app {

// Poll events after which nothing sent reaches the peer: it closed or reset
// the connection.
inline bool peerGone(short revents) {
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The peer has shut its sending side (POLLRDHUP, when polled for): it sends
// nothing more, though it may still read.
inline bool peerDoneSending(short revents) {
    return (revents & POLLRDHUP) != 0;
}

// A recv or send that does not wait: the bytes moved (above 0), 0 when it
// would have had to wait, -1 when the peer is gone (it closed, or the socket
// failed).
ssize_t receiveNow(int fd, char* buffer, size_t size);
ssize_t sendNow(int fd, const char* data, size_t size);

}  // namespace app
}  // namespace zanthic
