#include "zanthic/app/GuardedHttpServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <unordered_map>

#include "ConnectionStream.h"

namespace zanthic {
namespace app {
namespace {

constexpr size_t kAcceptsPerTurn = 16;
constexpr size_t kReadChunk = 16 * 1024;
constexpr char kEndOfHead[] = "\r\n\r\n";

// A whole response that closes the connection.
std::string closingResponse(const std::string& status, const std::string& text) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
}

const std::string kTooLarge = closingResponse("431 Request Header Fields Too Large",
                                              "431: the request's head is too large\n");
const std::string kTimedOut =
    closingResponse("408 Request Timeout", "408: the request's head came too slowly\n");

const std::string kNoBodyHere =
    closingResponse("413 Payload Too Large", "413: this request takes no body\n");
const std::string kBodyTooLarge =
    closingResponse("413 Payload Too Large", "413: the request's body is too large\n");
const std::string kLengthRequired =
    closingResponse("411 Length Required", "411: a body needs a Content-Length\n");
const std::string kBadLength =
    closingResponse("400 Bad Request", "400: the request's Content-Length is not a length\n");

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// What a head says of its body: whether it has a Transfer-Encoding, and its
// Content-Length (-1 without one, -2 when it is not one decimal length).
struct BodyAnnounced {
    bool transferEncoding = false;
    long long contentLength = -1;
};

BodyAnnounced bodyAnnounced(const std::string& head) {
    BodyAnnounced body;
    size_t line = head.find("\r\n");
    while (line != std::string::npos && line + 2 < head.size()) {
        const size_t start = line + 2;
        const size_t end = head.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        const size_t colon = head.find(':', start);
        line = end;
        if (colon == std::string::npos || colon > end) continue;
        const std::string name = lowered(trimmed(head.substr(start, colon - start)));
        const std::string value = trimmed(head.substr(colon + 1, end - colon - 1));
        if (name == "transfer-encoding") body.transferEncoding = true;
        if (name != "content-length") continue;
        const bool digits = !value.empty() && value.size() <= 18 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        const long long length = digits ? std::stoll(value) : -2;
        body.contentLength =
            length < 0 || (body.contentLength != -1 && body.contentLength != length) ? -2 : length;
        if (body.contentLength == -2) break;
    }
    return body;
}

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

// A last word to a connection that is being closed: what fits at once, no wait.
void sayAndClose(int fd, const std::string& text = std::string()) {
    if (!text.empty()) send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// The connection holds a whole head (and perhaps more behind it).
bool hasHead(const std::string& input) {
    return input.find(kEndOfHead) != std::string::npos;
}

int millisUntil(std::chrono::steady_clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          when - std::chrono::steady_clock::now())
                          .count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 60000)));
}

}  // namespace

GuardedHttpServer::GuardedHttpServer(HttpLimits limits) : limits_(limits) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = pipeEnds[0];
        wakeWrite_ = pipeEnds[1];
    }
    set_payload_max_length(limits_.maxBodyBytes);
}

void GuardedHttpServer::takesBodies(const std::string& method) {
    bodyMethods_.insert(method);
}

std::string GuardedHttpServer::bodyRefusal(const std::string& head, size_t* bodyBytes) const {
    *bodyBytes = 0;
    const BodyAnnounced body = bodyAnnounced(head);
    if (body.contentLength == -2) return kBadLength;
    if (!body.transferEncoding && body.contentLength <= 0) return std::string();
    const std::string method = head.substr(0, head.find(' '));
    if (bodyMethods_.count(method) == 0) {
        if (method == "GET" || method == "HEAD") return kNoBodyHere;
        std::string allowed = "GET, HEAD";
        for (const std::string& m : bodyMethods_) allowed += ", " + m;
        const std::string text = "405: this method takes no body here\n";
        return "HTTP/1.1 405 Method Not Allowed\r\nAllow: " + allowed +
               "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
               "\r\nConnection: close\r\n\r\n" + text;
    }
    if (body.transferEncoding) return kLengthRequired;
    if (static_cast<unsigned long long>(body.contentLength) > limits_.maxBodyBytes)
        return kBodyTooLarge;
    *bodyBytes = static_cast<size_t>(body.contentLength);
    return std::string();
}

GuardedHttpServer::~GuardedHttpServer() {
    const int listening = svr_sock_.exchange(INVALID_SOCKET);
    if (listening != INVALID_SOCKET) close(listening);
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_ >= 0) close(wakeWrite_);
}

void GuardedHttpServer::wake() {
    const char byte = 1;
    if (write(wakeWrite_, &byte, 1) < 0) {
        // Full: a wake is pending already.
    }
}

void GuardedHttpServer::stop() {
    stopping_ = true;
    wake();
}

void GuardedHttpServer::serve() {
    const int listening = svr_sock_;
    if (listening == INVALID_SOCKET || wakeRead_ < 0) return;
    // httplib listens with a backlog of 5; connections are taken at once here,
    // but a burst must not be dropped before they are.
    ::listen(listening, SOMAXCONN);
    // Accepting stops when no connection is left, not when the next would come.
    fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
    for (size_t i = 0; i < limits_.handlerThreads; ++i)
        handlers_.emplace_back([this] { handlerLoop(); });

    std::vector<Connection> waiting;
    std::vector<pollfd> polled;
    while (!stopping_) {
        polled.assign({{wakeRead_, POLLIN, 0}, {listening, POLLIN, 0}});
        Clock::time_point next = Clock::now() + std::chrono::seconds(60);
        for (const Connection& c : waiting) {
            polled.push_back({c.fd, static_cast<short>(complete(c) ? POLLOUT : POLLIN), 0});
            next = std::min(next, c.deadline);
        }
        if (poll(polled.data(), polled.size(), millisUntil(next)) < 0 && errno != EINTR) break;
        if (polled[0].revents) {
            char drain[64];
            while (read(wakeRead_, drain, sizeof drain) > 0) {
            }
            common::MutexLock lock(mutex_);
            for (Connection& c : returned_) waiting.push_back(std::move(c));
            returned_.clear();
        }
        // The connections polled are the first ones of waiting; those that
        // came back or were accepted this turn are looked at next turn.
        const size_t polledConnections = polled.size() - 2;
        const Clock::time_point now = Clock::now();
        std::vector<Connection> kept;
        kept.reserve(waiting.size());
        for (size_t i = 0; i < waiting.size(); ++i) {
            Connection& c = waiting[i];
            const short events = i < polledConnections ? polled[i + 2].revents : 0;
            if ((events != 0 || unjudged(c)) && !readHead(c)) continue;
            if (complete(c) && (events & (POLLHUP | POLLERR | POLLNVAL))) {
                sayAndClose(c.fd);
                continue;
            }
            // A whole request goes to a handler once its connection takes
            // bytes: one that does not read its answers waits here, not on a
            // handler's thread, until its time is up.
            if (complete(c) && (events & POLLOUT)) {
                handOver(std::move(c));
                continue;
            }
            if (now >= c.deadline) {
                if (c.idle)
                    sayAndClose(c.fd);
                else
                    sayAndClose(c.fd, kTimedOut);
                continue;
            }
            kept.push_back(std::move(c));
        }
        waiting.swap(kept);
        if (polled[1].revents) acceptSome(listening, waiting);
    }
    endAll(waiting);
}

void GuardedHttpServer::acceptSome(int listening, std::vector<Connection>& waiting) {
    for (size_t i = 0; i < kAcceptsPerTurn; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listening, reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_CLOEXEC);
        if (fd < 0) return;
        setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limits_.unsentBytes,
                   sizeof limits_.unsentBytes);
        Connection c;
        c.fd = fd;
        c.peer = peerOf(address);
        if (!makeRoomFor(c.peer, waiting)) {
            sayAndClose(fd);
            continue;
        }
        c.since = Clock::now();
        c.deadline = c.since + limits_.headerTimeout;
        waiting.push_back(std::move(c));
    }
}

bool GuardedHttpServer::makeRoomFor(const std::string& peer, std::vector<Connection>& waiting) {
    size_t queued;
    {
        common::MutexLock lock(mutex_);
        queued = ready_.size();
    }
    std::unordered_map<std::string, size_t> held;
    for (const Connection& c : waiting) ++held[c.peer];
    const size_t mine = held[peer];
    if (mine < limits_.maxWaitingPerAddress && waiting.size() + queued < limits_.maxWaiting)
        return true;
    // Who makes room: this address itself when it has its share, or holds as
    // many as any other; else the address that holds most.
    std::string loser = peer;
    size_t most = mine;
    if (mine < limits_.maxWaitingPerAddress)
        for (const auto& entry : held)
            if (entry.second > most) {
                most = entry.second;
                loser = entry.first;
            }
    if (most == 0) return false;
    // The one of it that has waited longest goes.
    auto oldest = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if (it->peer == loser && (oldest == waiting.end() || it->since < oldest->since))
            oldest = it;
    sayAndClose(oldest->fd);
    waiting.erase(oldest);
    return true;
}

bool GuardedHttpServer::unjudged(const Connection& c) {
    return c.requestBytes == 0 && hasHead(c.input);
}

bool GuardedHttpServer::readHead(Connection& c) {
    size_t end = c.input.find(kEndOfHead);
    // Then the body, if the head announced one that is taken.
    for (;;) {
        size_t room;
        if (end == std::string::npos && c.input.size() <= limits_.maxHeaderBytes)
            room = limits_.maxHeaderBytes + 1 - c.input.size();
        else if (c.requestBytes > c.input.size())
            room = c.requestBytes - c.input.size();
        else
            break;
        char chunk[kReadChunk];
        const ssize_t n = recv(c.fd, chunk, std::min(room, sizeof chunk), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            sayAndClose(c.fd);
            return false;
        }
        if (n < 0) break;
        if (c.idle) {
            // The next request has begun: its head has the header time-out.
            c.idle = false;
            c.deadline = Clock::now() + limits_.headerTimeout;
        }
        const size_t searchFrom = c.input.size() < 3 ? 0 : c.input.size() - 3;
        c.input.append(chunk, static_cast<size_t>(n));
        if (end == std::string::npos) end = c.input.find(kEndOfHead, searchFrom);
        if (end != std::string::npos && c.requestBytes == 0 && !judge(c, end)) return false;
    }
    const bool tooLarge = end == std::string::npos ? c.input.size() > limits_.maxHeaderBytes
                                                   : end + 4 > limits_.maxHeaderBytes;
    if (tooLarge) {
        sayAndClose(c.fd, kTooLarge);
        return false;
    }
    if (end != std::string::npos && c.requestBytes == 0 && !judge(c, end)) return false;
    return true;
}

bool GuardedHttpServer::judge(Connection& c, size_t endOfHead) {
    if (endOfHead + 4 > limits_.maxHeaderBytes) {
        sayAndClose(c.fd, kTooLarge);
        return false;
    }
    size_t bodyBytes = 0;
    const std::string refusal = bodyRefusal(c.input.substr(0, endOfHead + 4), &bodyBytes);
    if (!refusal.empty()) {
        sayAndClose(c.fd, refusal);
        return false;
    }
    c.requestBytes = endOfHead + 4 + bodyBytes;
    return true;
}

void GuardedHttpServer::handOver(Connection c) {
    {
        common::MutexLock lock(mutex_);
        ready_.push_back(std::move(c));
    }
    readyChanged_.notifyOne();
}

void GuardedHttpServer::handlerLoop() {
    for (;;) {
        Connection c;
        {
            common::MutexLock lock(mutex_);
            while (!quitting_ && ready_.empty()) readyChanged_.wait(mutex_);
            if (quitting_) return;
            c = std::move(ready_.front());
            ready_.pop_front();
            handling_.insert(c.fd);
        }
        bool keep = false;
        try {
            keep = handleOne(c);
        } catch (const std::exception&) {
            keep = false;
        }
        common::MutexLock lock(mutex_);
        handling_.erase(c.fd);
        if (keep && !quitting_) {
            returned_.push_back(std::move(c));
            wake();
        } else {
            sayAndClose(c.fd);
        }
    }
}

bool GuardedHttpServer::handleOne(Connection& c) {
    size_t consumed = 0;
    ConnectionStream stream(c.fd, c.input, consumed, Clock::now() + limits_.headerTimeout,
                            limits_.writeTimeout);
    const bool last = ++c.requests >= limits_.maxRequestsPerConnection;
    bool closed = false;
    const bool ok = process_request(stream, last, closed, nullptr);
    if (!ok || closed || last || svr_sock_ == INVALID_SOCKET) return false;
    c.input.erase(0, consumed);
    c.requestBytes = 0;
    c.idle = c.input.empty();
    c.since = Clock::now();
    c.deadline = c.since + (c.idle ? limits_.idleTimeout : limits_.headerTimeout);
    return true;
}

void GuardedHttpServer::endAll(std::vector<Connection>& waiting) {
    // Streams look at the listening socket to know the server is going.
    const int listening = svr_sock_.exchange(INVALID_SOCKET);
    if (listening != INVALID_SOCKET) close(listening);
    for (Connection& c : waiting) sayAndClose(c.fd);
    {
        common::MutexLock lock(mutex_);
        quitting_ = true;
        for (Connection& c : ready_) sayAndClose(c.fd);
        ready_.clear();
        // A handler waiting on its socket wakes at once.
        for (int fd : handling_) shutdown(fd, SHUT_RDWR);
    }
    readyChanged_.notifyAll();
    for (std::thread& t : handlers_) t.join();
    handlers_.clear();
    common::MutexLock lock(mutex_);
    for (Connection& c : returned_) sayAndClose(c.fd);
    returned_.clear();
}

}  // namespace app
}  // namespace zanthic
