#include "PeerIo.h"

#include <sys/socket.h>

#include <cerrno>

namespace zanthic {
namespace app {
namespace {

// What a failed recv or send says: only a wait or a signal leaves the peer there.
ssize_t failure() {
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

}  // namespace

ssize_t receiveNow(int fd, char* buffer, size_t size) {
    const ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
    if (n == 0) return -1;  // the peer closed
    return n > 0 ? n : failure();
}

ssize_t sendNow(int fd, const char* data, size_t size) {
    const ssize_t n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n >= 0 ? n : failure();
}

}  // namespace app
}  // namespace zanthic
