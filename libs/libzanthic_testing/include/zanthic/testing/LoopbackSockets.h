#pragma once
// Plain TCP sockets for the tests' forwarders in front of the broker.
#include <string>

namespace zanthic {
namespace testing {

// HOST:PORT split at the last colon; the port is "5672" when none is given.
struct HostPort {
    std::string host;
    std::string port;
};
HostPort splitHostPort(const std::string& address);

// A socket connected to host:port, or -1. receiveBuffer > 0 sets SO_RCVBUF
// before the connect, so that the window it offers is that small.
int connectTcp(const std::string& host, const std::string& port, int receiveBuffer = 0);

// A socket listening on 127.0.0.1 at a port of the system's choice, written
// to *port, or -1. receiveBuffer > 0 sets SO_RCVBUF before listen(), so the
// accepted sockets have it too.
int listenOnLoopback(int* port, int receiveBuffer = 0);

}  // namespace testing
}  // namespace zanthic
