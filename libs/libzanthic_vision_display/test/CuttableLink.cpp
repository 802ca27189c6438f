#include "CuttableLink.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zanthic {
namespace displaytest {
namespace {

int connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int s = -1;
    for (addrinfo* a = found; a != nullptr && s < 0; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s >= 0 && connect(s, a->ai_addr, a->ai_addrlen) != 0) {
            close(s);
            s = -1;
        }
    }
    freeaddrinfo(found);
    return s;
}

}  // namespace

CuttableLink::CuttableLink(const std::string& brokerAddress) {
    const auto colon = brokerAddress.rfind(':');
    host_ = brokerAddress.substr(0, colon);
    port_ = colon == std::string::npos ? "5672" : brokerAddress.substr(colon + 1);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    listenPort_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

CuttableLink::~CuttableLink() {
    cut();
    acceptor_.join();
    for (std::thread& t : threads_) t.join();
    for (int s : sockets_) close(s);
}

std::string CuttableLink::address() const {
    return "127.0.0.1:" + std::to_string(listenPort_);
}

void CuttableLink::cut() {
    common::MutexLock lock(mutex_);
    if (cut_.exchange(true)) return;
    shutdown(listener_, SHUT_RDWR);
    for (int s : sockets_) shutdown(s, SHUT_RDWR);
}

void CuttableLink::cutConnectionsThatSend(const std::string& text) {
    common::MutexLock lock(mutex_);
    cutTrigger_ = text;
}

std::vector<std::string> CuttableLink::sentByClients() {
    common::MutexLock lock(mutex_);
    return sent_;
}

void CuttableLink::acceptLoop() {
    while (!cut_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        common::MutexLock lock(mutex_);
        sent_.emplace_back();
        const size_t index = sent_.size() - 1;
        threads_.emplace_back([this, client, index] { forward(client, index); });
    }
    close(listener_);
}

// Copies both ways until either side closes or the link is cut.
void CuttableLink::forward(int client, size_t index) {
    const int upstream = connectTo(host_, port_);
    {
        common::MutexLock lock(mutex_);
        sockets_.push_back(client);
        if (upstream >= 0) sockets_.push_back(upstream);
        if (cut_) shutdown(client, SHUT_RDWR);
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[65536];
    while (upstream >= 0 && !cut_) {
        if (poll(ends, 2, 100) <= 0) continue;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
            if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
            open = n > 0 && write(ends[1 - i].fd, buffer, static_cast<size_t>(n)) == n;
            if (open && i == 0) {
                common::MutexLock lock(mutex_);
                sent_[index].append(buffer, static_cast<size_t>(n));
                open = cutTrigger_.empty() || sent_[index].find(cutTrigger_) == std::string::npos;
            }
        }
        if (!open) break;
    }
    common::MutexLock lock(mutex_);
    shutdown(client, SHUT_RDWR);
    if (upstream >= 0) shutdown(upstream, SHUT_RDWR);
}

}  // namespace displaytest
}  // namespace zanthic
