/*
 * Opens non-blocking loopback connections and collects what the server sends back, with poll doing
 * the waiting; closing the descriptor is left to the caller.
 */
#include "zanthic/testing/RawHttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace zanthic {
namespace testing {

int connectLoopback(int port, const char* from, bool wait) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fd;
    if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        // The port stays 0, so the system picks one; this must precede connect, which would
        // otherwise choose the source address itself.
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (wait) {
        // The socket turns writable once the pending connect has succeeded or failed.
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 2000);
    }
    return fd;
}

std::string readUntilClosed(int fd, std::chrono::milliseconds wait) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait starts anew each round: at 100 ms, bytes coming every 50 ms keep the loop
        // going.
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // 0 is the peer's close; EAGAIN and EINTR lead back to poll.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0) answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
}

}  // namespace testing
}  // namespace zanthic
