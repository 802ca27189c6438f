#pragma once
// The connections that wait for a request's head or idle between requests,
// all held by the server's one waiting thread. They come in within bounds, in
// all and for each client address (admit), and each turn they are swept:
// read, closed when gone or out of time, handed over once their request is
// complete and their connection takes bytes.
//
// Threads: used by the waiting thread alone.
#include <poll.h>

#include <deque>
#include <functional>
#include <vector>

#include "HttpConnection.h"
#include "RequestReader.h"
#include "zanthic/app/HttpLimits.h"

namespace zanthic {
namespace app {

class WaitingRoom {
  public:
    using Clock = HttpConnection::Clock;
    using HandOver = std::function<void(HttpConnection)>;

    explicit WaitingRoom(const HttpLimits& limits) : limits_(limits) {}
    ~WaitingRoom() { closeAll(); }
    WaitingRoom(const WaitingRoom&) = delete;
    WaitingRoom& operator=(const WaitingRoom&) = delete;

    // Appends a poll of each connection to polled; returns the earliest of
    // their deadlines, at most a minute away.
    Clock::time_point addPolls(std::vector<pollfd>& polled) const;
    // Reads, closes and hands over; events are the polls addPolls added last,
    // of the connections that were here then.
    void sweep(const pollfd* events, size_t polledCount, const RequestReader& reader,
               const HandOver& handOver);
    // A new connection, with queued complete requests that wait for a
    // handler counted as held: when the room is full, one goes (or this one).
    void admit(HttpConnection connection, size_t queued);
    // Kept-alive connections back from the handlers.
    void comeBack(std::deque<HttpConnection> connections);
    void closeAll();

  private:
    // Closes one waiting connection when peer may not add one more: false
    // when the new one itself is to go.
    bool makeRoomFor(const std::string& peer, size_t queued);

    const HttpLimits& limits_;
    std::vector<HttpConnection> waiting_;
};

}  // namespace app
}  // namespace zanthic
