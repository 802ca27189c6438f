#pragma once
// One AMQP connection: the Proton handler that runs on the container thread,
// and the blocking operations that callers' threads run against it.
//
// Threads: every proton:: object here is touched only on the container
// thread (handlers, and work posted through the connection's work queue).
// Everything the two sides share is guarded by mutex_; callers wait on
// changed_, which the container thread signals after every change.
#include <proton/binary.hpp>
#include <proton/connection.hpp>
#include <proton/delivery.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/sender.hpp>
#include <proton/session.hpp>
#include <proton/tracker.hpp>
#include <proton/work_queue.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/Address.h"
#include "internal/ConnectionSettings.h"
#include "internal/Failure.h"
#include "qpid/messaging/Duration.h"
#include "qpid/messaging/Message.h"

namespace qpid {
namespace messaging {
namespace internal {

class ConnectionCore;
struct ReceiverState;

struct SessionState {
    proton::session session;  // container thread, as is detached
    bool detached = false;    // ended by the broker on a connection that reconnects
    bool open = false;        // guarded from here on
    Failure failure;
    struct Fetched {
        uint64_t deliveryId;
        std::weak_ptr<ReceiverState> receiver;
    };
    std::vector<Fetched> fetched;  // fetched by the application, not yet acknowledged
    std::vector<std::weak_ptr<ReceiverState>> receivers;  // opened on it, for nextReceiver
};

// Detached: the broker detached an open link of a connection that reconnects;
// it is attached again once the connection is (back) up.
enum class LinkPhase { Opening, Open, Detached, Closed };

struct ReceiverState {
    std::string name;
    std::shared_ptr<SessionState> session;
    LinkTerminus terminus;
    std::string linkName;  // container thread, as is link: name plus the attach count
    int attaches = 0;
    proton::receiver link;
    LinkPhase phase = LinkPhase::Opening;  // guarded from here on
    Failure failure;
    struct Incoming {
        proton::message message;  // read into the content on the fetching thread
        uint64_t deliveryId;
    };
    std::deque<Incoming> arrived;  // received, not yet fetched
    // Fetched messages, handed back for Proton to decode the next bodies into
    // buffers that are already there.
    std::vector<proton::message> spare;
    int creditOut = 0;       // granted and not yet used by the broker
    int capacity = 0;        // prefetch window; 0: one credit per waiting fetch
    int unacknowledged = 0;  // fetched, not yet acknowledged: part of the window
};

struct SenderState {
    std::string name;
    std::shared_ptr<SessionState> session;
    LinkTerminus terminus;
    std::string linkName;  // container thread
    int attaches = 0;
    struct Entry {
        uint64_t id;
        std::shared_ptr<proton::message> message;  // kept until settled: it may go out again
        proton::tracker tracker;
        size_t bytes;  // of the body
    };
    proton::sender link;  // container thread, as are the next three
    bool attached = false;
    std::deque<Entry> waiting;             // not yet on the wire (no credit, or after a reconnect)
    std::deque<Entry> unsettled;           // sent, broker has not settled
    LinkPhase phase = LinkPhase::Opening;  // guarded from here on
    Failure failure;
    size_t inFlight = 0;  // waiting + unsettled
    enum class Outcome { Pending, Accepted, Rejected, Released };
    std::map<uint64_t, Outcome> outcomes;  // of the sync sends being waited for
    // Settled messages, for send to fill again: their body buffers are there already.
    std::vector<std::shared_ptr<proton::message>> spare;
};

// What a fetched Message remembers so that it can be acknowledged alone.
struct DeliveryRecord {
    std::weak_ptr<ConnectionCore> core;
    std::weak_ptr<SessionState> session;
    uint64_t id;
};

class ConnectionCore : public proton::messaging_handler,
                       public std::enable_shared_from_this<ConnectionCore> {
  public:
    explicit ConnectionCore(ConnectionSettings settings);
    ~ConnectionCore() override;

    // Callers' side: these block until the container thread has answered.
    void open();
    bool isOpen();
    void close();
    std::shared_ptr<SessionState> openSession();
    void closeSession(const std::shared_ptr<SessionState>& session);
    std::shared_ptr<ReceiverState> openReceiver(const std::shared_ptr<SessionState>& session,
                                                const std::string& address);
    std::shared_ptr<SenderState> openSender(const std::shared_ptr<SessionState>& session,
                                            const std::string& address);
    void closeReceiver(const std::shared_ptr<ReceiverState>& receiver);
    void closeSender(const std::shared_ptr<SenderState>& sender);
    bool fetch(const std::shared_ptr<ReceiverState>& receiver, Message& message, Duration timeout);
    void send(const std::shared_ptr<SenderState>& sender, const Message& message, bool sync);
    void setCapacity(const std::shared_ptr<ReceiverState>& receiver, int capacity);
    int capacity(const std::shared_ptr<ReceiverState>& receiver);
    int available(const std::shared_ptr<ReceiverState>& receiver);
    // The session's first receiver with a message waiting, or null after the time-out.
    std::shared_ptr<ReceiverState> nextReceiver(const std::shared_ptr<SessionState>& session,
                                                Duration timeout);
    void acknowledgeAll(const std::shared_ptr<SessionState>& session, bool sync);
    void acknowledgeOne(const std::shared_ptr<SessionState>& session, uint64_t id, bool sync);

    // Number of messages a sender keeps on its way before send blocks.
    static constexpr size_t kSenderCapacity = 16;
    // Messages a topic receiver fetches ahead unless told otherwise: enough
    // that a receiver draining hundreds of small bodies a second is not held
    // to one credit round trip per few messages when the machine is busy.
    static constexpr int kTopicPrefetch = 16;
    // Used messages a link keeps for the next ones: as many as a sender has on
    // its way or a topic receiver fetches ahead, so that a steady stream needs
    // no new buffers. Messages of bodies beyond the limit are not kept, so
    // that a burst of huge bodies does not stay allocated.
    static constexpr size_t kSpareMessages = 16;
    static constexpr size_t kSpareBodyLimit = size_t(8) << 20;

  private:
    enum class State { Idle, Opening, Open, Reconnecting, Closing, Closed, Failed };

    // Container thread.
    void on_connection_open(proton::connection& c) override;
    void on_connection_error(proton::connection& c) override;
    void on_transport_error(proton::transport& t) override;
    void on_transport_close(proton::transport& t) override;
    void on_session_open(proton::session& s) override;
    void on_session_error(proton::session& s) override;
    void on_session_close(proton::session& s) override;
    void on_error(const proton::error_condition&) override {}  // each error has its own handler
    void on_receiver_open(proton::receiver& r) override;
    void on_receiver_error(proton::receiver& r) override;
    void on_receiver_close(proton::receiver& r) override;
    void on_message(proton::delivery& d, proton::message& m) override;
    void on_sender_open(proton::sender& s) override;
    void on_sendable(proton::sender& s) override;
    void on_sender_error(proton::sender& s) override;
    void on_sender_close(proton::sender& s) override;
    void on_tracker_settle(proton::tracker& t) override;
    void pump(SenderState& sender);
    void attach(const std::shared_ptr<ReceiverState>& receiver);
    void attach(const std::shared_ptr<SenderState>& sender);
    void reattachDetached();
    template <class LinkState, class Link>
    void linkError(std::map<std::string, std::shared_ptr<LinkState>>& links, Link& link,
                   ErrorKind openKind, const char* what);
    template <class LinkState>
    void closeLink(const std::shared_ptr<LinkState>& state);
    void detach(const std::shared_ptr<ReceiverState>& receiver);  // mutex_ held
    void detach(const std::shared_ptr<SenderState>& sender);      // mutex_ held
    void scheduleReattach();
    void accept(const std::vector<uint64_t>& ids);

    // Callers' side, with mutex_ held.
    void post(std::function<void()> work);
    void throwIfDead() const;
    void grantCredit(const std::shared_ptr<ReceiverState>& receiver, bool fetching);
    void flushAccepts(std::unique_lock<std::mutex>& lock, bool sync);
    void released(const SessionState::Fetched& fetched);
    static void readContent(const proton::message& in, Message& out);
    static void fillMessage(const Message& in, proton::message& out);
    void waitForLink(std::unique_lock<std::mutex>& lock, const LinkPhase& phase,
                     const Failure& failure, const std::string& what);
    void waitForWork(std::unique_lock<std::mutex>& lock, std::function<void()> work);
    std::string scrub(std::string text) const;  // drops the password from peer texts
    std::string nextName(const std::string& stem);

    const ConnectionSettings settings_;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Idle;
    Failure failure_;
    bool transportClosed_ = true;
    proton::work_queue* workQueue_ = nullptr;
    bool rabbitMq_ = false;
    uint64_t drops_ = 0;        // outages so far, and reconnects
    bool outageTimed_ = false;  // the reconnect time-out clock of this outage runs
    uint64_t nextSendId_ = 0;
    std::vector<uint64_t> toAccept_;  // acknowledged, not yet handed to the container thread
    bool acceptPosted_ = false;
    uint64_t nextName_ = 0;
    std::shared_ptr<ConnectionCore> self_;  // keeps the handler alive while Proton holds it

    // Container thread only.
    proton::connection connection_;
    std::map<proton::session, std::shared_ptr<SessionState>> sessions_;
    std::map<std::string, std::shared_ptr<ReceiverState>> receivers_;
    std::map<std::string, std::shared_ptr<SenderState>> senders_;
    std::map<uint64_t, proton::delivery> deliveries_;                // unsettled, by id
    std::vector<std::shared_ptr<SessionState>> detachedSessions_;    // to begin again
    std::vector<std::shared_ptr<ReceiverState>> detachedReceivers_;  // to attach again
    std::vector<std::shared_ptr<SenderState>> detachedSenders_;
    uint64_t nextDeliveryId_ = 0;
};

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
