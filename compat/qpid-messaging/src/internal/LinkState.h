#pragma once
// The state of one session, receiver and sender of a connection.
//
// Threads: the fields outside Guarded are the container thread's, or fixed
// once the link is made. A state's Guarded part is shared with callers'
// threads and is reached only through SharedState::locked, which needs the
// connection's mutex.
#include <proton/message.hpp>
#include <proton/receiver.hpp>
#include <proton/sender.hpp>
#include <proton/session.hpp>
#include <proton/tracker.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/Address.h"
#include "internal/Failure.h"
#include "internal/SendOutcome.h"

namespace qpid {
namespace messaging {
namespace internal {

class ConnectionCore;
class SharedState;
struct ReceiverState;

struct SessionState {
    proton::session session;  // container thread, as is detached
    bool detached = false;    // ended by the broker on a connection that reconnects

    struct Fetched {
        uint64_t deliveryId;
        std::weak_ptr<ReceiverState> receiver;
    };
    struct Guarded {
        bool open = false;
        Failure failure;
        std::vector<Fetched> fetched;  // fetched by the application, not yet acknowledged
        std::vector<std::weak_ptr<ReceiverState>> receivers;  // opened on it, for nextReceiver
    };

  private:
    friend class SharedState;
    Guarded guarded_;
};

// Detached: the broker detached an open link of a connection that reconnects;
// it is attached again once the connection is (back) up.
enum class LinkPhase { Opening, Open, Detached, Closed };

// What receivers and senders have alike.
struct LinkState {
    std::string name;  // fixed once made, as are session and terminus
    std::shared_ptr<SessionState> session;
    LinkTerminus terminus;
    std::string linkName;  // container thread, as is attaches: name plus the attach count
    int attaches = 0;

    struct Guarded {
        LinkPhase phase = LinkPhase::Opening;
        Failure failure;
    };
};

struct ReceiverState : LinkState {
    proton::receiver link;  // container thread

    struct Incoming {
        proton::message message;  // read into the content on the fetching thread
        uint64_t deliveryId;
    };
    struct Guarded : LinkState::Guarded {
        std::deque<Incoming> arrived;  // received, not yet fetched
        // Fetched messages, handed back for Proton to decode the next bodies
        // into buffers that are already there.
        std::vector<proton::message> spare;
        // Granted and not yet used by the broker: what the link holds, as Proton
        // counts it on the container thread, and creditNotAdded.
        int creditOut = 0;
        int creditNotAdded = 0;  // granted on a caller's thread, its add not yet run
        int capacity = 0;        // prefetch window; 0: one credit per waiting fetch
        int unacknowledged = 0;  // fetched, not yet acknowledged: part of the window
    };

  private:
    friend class SharedState;
    Guarded guarded_;
};

struct SenderState : LinkState {
    // Messages a sender keeps on its way before send blocks, unless set.
    static constexpr size_t kDefaultCapacity = 16;
    struct Entry {
        uint64_t id;
        std::shared_ptr<proton::message> message;  // kept until settled: it may go out again
        proton::tracker tracker;
        size_t bytes;  // of the body
        bool tracked;  // its settlement is kept for takeSettlements
        int64_t madeAtMs;  // its creation-time, else its send, in ms since the epoch
    };
    proton::sender link;  // container thread, as are the next four
    bool attached = false;
    int64_t maxAgeMs = 0;  // older messages are dropped unsent; 0: none
    std::deque<Entry> waiting;    // not yet on the wire (no credit, or after a reconnect)
    std::deque<Entry> unsettled;  // sent, broker has not settled

    struct Guarded : LinkState::Guarded {
        size_t inFlight = 0;                       // waiting + unsettled
        size_t inFlightBytes = 0;                  // their bodies
        size_t capacity = kDefaultCapacity;        // inFlight at which send blocks
        size_t capacityBytes = 0;                  // and inFlightBytes; 0: no bound
        // Settlements of tracked sends, not yet taken.
        struct Settled {
            uint64_t id;
            SendOutcome outcome;
            int64_t atMs;  // since the epoch
        };
        std::vector<Settled> settled;
        std::map<uint64_t, SendOutcome> outcomes;  // of the sync sends being waited for
        // Settled messages, for send to fill again: their body buffers are there already.
        std::vector<std::shared_ptr<proton::message>> spare;
    };

  private:
    friend class SharedState;
    Guarded guarded_;
};

// What a fetched Message remembers so that it can be acknowledged alone.
struct DeliveryRecord {
    std::weak_ptr<ConnectionCore> core;
    std::weak_ptr<SessionState> session;
    uint64_t id;
};

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
