#include "StallingLink.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace qpid_test {
namespace {

constexpr int kReceiveBuffer = 64 * 1024;

int connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int s = -1;
    for (addrinfo* a = found; a != nullptr && s < 0; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s >= 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        if (s >= 0 && connect(s, a->ai_addr, a->ai_addrlen) != 0) {
            close(s);
            s = -1;
        }
    }
    freeaddrinfo(found);
    return s;
}

}  // namespace

StallingLink::StallingLink(const std::string& brokerAddress) {
    const auto colon = brokerAddress.rfind(':');
    host_ = brokerAddress.substr(0, colon);
    port_ = colon == std::string::npos ? "5672" : brokerAddress.substr(colon + 1);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Set before listen(), so that the accepted sockets have it too.
    if (listener_ < 0 ||
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer) != 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return;
    listenPort_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

StallingLink::~StallingLink() {
    stall();
    ending_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        zanthic::common::MutexLock lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    zanthic::common::MutexLock lock(mutex_);
    for (int s : sockets_) close(s);
    if (listener_ >= 0) close(listener_);
}

std::string StallingLink::address() const {
    return "127.0.0.1:" + std::to_string(listenPort_);
}

void StallingLink::stall() {
    stalled_ = true;
}

void StallingLink::acceptLoop() {
    while (!stalled_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        zanthic::common::MutexLock lock(mutex_);
        sockets_.push_back(client);
        threads_.emplace_back([this, client] { forward(client); });
    }
    // Connections that come from now on wait in the backlog, unanswered.
}

// Copies both ways until either side closes or the link stalls; then holds
// the sockets open, unread, until the link ends.
void StallingLink::forward(int client) {
    const int upstream = connectTo(host_, port_);
    if (upstream >= 0) {
        zanthic::common::MutexLock lock(mutex_);
        sockets_.push_back(upstream);
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[65536];
    bool open = upstream >= 0;
    while (open && !stalled_) {
        if (poll(ends, 2, 100) <= 0) continue;
        for (int i = 0; i < 2 && open && !stalled_; ++i) {
            if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
            open = n > 0 && write(ends[1 - i].fd, buffer, static_cast<size_t>(n)) == n;
        }
    }
    if (!open) {
        shutdown(client, SHUT_RDWR);
        return;
    }
    while (!ending_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace qpid_test
