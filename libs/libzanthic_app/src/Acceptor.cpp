#include "Acceptor.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zanthic {
namespace app {
namespace {

// The client's address without its port: the key of its share of the waiting room.
std::string peerOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return std::string(reinterpret_cast<const char*>(&in.sin_addr), sizeof in.sin_addr);
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        return std::string(reinterpret_cast<const char*>(&in6.sin6_addr), sizeof in6.sin6_addr);
    }
    return std::string();
}

}  // namespace

std::optional<HttpConnection> acceptOne(int listening, int unsentBytes) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    UniqueFd fd(accept4(listening, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC));
    if (!fd) return std::nullopt;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentBytes, sizeof unsentBytes);
    HttpConnection c;
    c.fd = std::move(fd);
    c.peer = peerOf(address);
    return c;
}

}  // namespace app
}  // namespace zanthic
