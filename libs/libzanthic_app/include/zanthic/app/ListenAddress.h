#pragma once
// Where a program serves HTTP (display_web its page, the hosts their
// metrics): a value [HOST:]PORT, where HOST is a name, an IPv4 address or a
// bracketed IPv6 address ([::1]:8080). Without a host it listens on 127.0.0.1.
#include <string>

namespace zanthic {
namespace app {

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: one the system picks
};

struct ParsedListenAddress {
    bool ok = false;
    ListenAddress address;
    std::string problem;  // why the text is no address, when not ok
};

ParsedListenAddress parseListenAddress(const std::string& text);

// Whether only this machine can reach host: localhost, 127.0.0.0/8 or ::1.
// Any other host (0.0.0.0 included) may be reached from elsewhere.
bool isLoopbackHost(const std::string& host);

// host:port as a browser writes it ([::1]:8080 for IPv6).
std::string hostAndPort(const std::string& host, int port);

}  // namespace app
}  // namespace zanthic
