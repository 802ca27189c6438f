#include "WaitingRoom.h"

#include <algorithm>
#include <unordered_map>

#include "PeerIo.h"
#include "RequestHead.h"

namespace zanthic {
namespace app {

WaitingRoom::Clock::time_point WaitingRoom::addPolls(std::vector<pollfd>& polled) const {
    Clock::time_point next = Clock::now() + std::chrono::seconds(60);
    for (const HttpConnection& c : waiting_) {
        polled.push_back({c.fd.get(), static_cast<short>(c.complete() ? POLLOUT : POLLIN), 0});
        next = std::min(next, c.deadline);
    }
    return next;
}

void WaitingRoom::sweep(const pollfd* events, size_t polledCount, const RequestReader& reader,
                        const HandOver& handOver) {
    const Clock::time_point now = Clock::now();
    std::vector<HttpConnection> kept;
    kept.reserve(waiting_.size());
    for (size_t i = 0; i < waiting_.size(); ++i) {
        HttpConnection& c = waiting_[i];
        const short revents = i < polledCount ? events[i].revents : 0;
        if ((revents != 0 || RequestReader::unjudged(c)) && !reader.read(c)) continue;
        if (c.complete() && peerGone(revents)) {
            closeWith(c);
            continue;
        }
        // A whole request goes to a handler once its connection takes bytes:
        // one that does not read its answers waits here, not on a handler's
        // thread, until its time is up.
        if (c.complete() && (revents & POLLOUT)) {
            handOver(std::move(c));
            continue;
        }
        if (now >= c.deadline) {
            closeWith(c, c.idle ? std::string() : kHeadTimedOut);
            continue;
        }
        kept.push_back(std::move(c));
    }
    waiting_.swap(kept);
}

void WaitingRoom::admit(HttpConnection connection, size_t queued) {
    if (!makeRoomFor(connection.peer, queued)) {
        closeWith(connection);
        return;
    }
    connection.since = Clock::now();
    connection.deadline = connection.since + limits_.headerTimeout;
    waiting_.push_back(std::move(connection));
}

void WaitingRoom::comeBack(std::deque<HttpConnection> connections) {
    for (HttpConnection& c : connections) waiting_.push_back(std::move(c));
}

bool WaitingRoom::makeRoomFor(const std::string& peer, size_t queued) {
    std::unordered_map<std::string, size_t> held;
    for (const HttpConnection& c : waiting_) ++held[c.peer];
    const size_t mine = held[peer];
    if (mine < limits_.maxWaitingPerAddress && waiting_.size() + queued < limits_.maxWaiting)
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
    auto oldest = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (it->peer == loser && (oldest == waiting_.end() || it->since < oldest->since))
            oldest = it;
    closeWith(*oldest);
    waiting_.erase(oldest);
    return true;
}

void WaitingRoom::closeAll() {
    for (HttpConnection& c : waiting_) closeWith(c);
    waiting_.clear();
}

}  // namespace app
}  // namespace zanthic
