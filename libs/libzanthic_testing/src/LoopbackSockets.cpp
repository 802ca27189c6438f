/*
 * Opens TCP sockets for tests and hands them over as plain descriptors, which the caller closes. A
 * failure gives -1, with a socket opened on the way closed first. splitHostPort supplies the two
 * texts connectTcp takes.
 */
#include "zanthic/testing/LoopbackSockets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zanthic {
namespace testing {

HostPort splitHostPort(const std::string& address) {
    // The last colon divides, so "[::1]:5673" gives "[::1]" and "5673".
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return {address, "5672"};
    return {address.substr(0, colon), address.substr(colon + 1)};
}

namespace {

bool setReceiveBuffer(int s, int bytes) {
    // Zero or less keeps the system's default size and counts as success.
    return bytes <= 0 || setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

}  // namespace

int connectTcp(const std::string& host, const std::string& port, int receiveBuffer) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int s = -1;
    // Tries the addresses found in turn until one connects; s stays -1 when none does.
    for (addrinfo* a = found; a != nullptr && s < 0; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s >= 0 && (!setReceiveBuffer(s, receiveBuffer) ||
                       connect(s, a->ai_addr, a->ai_addrlen) != 0)) {
            close(s);
            s = -1;
        }
    }
    freeaddrinfo(found);
    return s;
}

int listenOnLoopback(int* port, int receiveBuffer) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The buffer size is set before listen because TCP settles its window scaling at the
    // handshake. Port 0 lets the kernel pick a port, which getsockname reads back.
    if (!setReceiveBuffer(s, receiveBuffer) ||
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

}  // namespace testing
}  // namespace zanthic
