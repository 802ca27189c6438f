#pragma once
// One AMQP connection: the Proton handler that runs on the container thread,
// and the blocking operations that callers' threads run against it.
//
// Threads: every proton:: object here is touched only on the container
// thread (handlers, and work posted through the connection's work queue).
// What the two sides share is in shared_ (SharedState), guarded by its mutex;
// callers wait on its condition variable, which the container thread
// signals after every change. Every call here is made without the mutex:
// those marked LOCKS_EXCLUDED take it themselves, the ones that forward take
// it in the part they forward to, and the handlers take it where they change
// shared state. No part calls another with the mutex held.
//
// The handler forwards what concerns links to the receiver and sender link
// tables (ReceiverLinks, SenderLinks), acknowledgements to Acknowledgements,
// and the re-attach after an outage to Reattacher; it keeps the connection's
// life, its reconnect clock and its sessions.
#include <proton/connection.hpp>
#include <proton/delivery.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/sender.hpp>
#include <proton/session.hpp>
#include <proton/tracker.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "internal/Acknowledgements.h"
#include "internal/ConnectionSettings.h"
#include "internal/FailoverOrder.h"
#include "internal/LinkState.h"
#include "internal/Reattacher.h"
#include "internal/ReceiverLinks.h"
#include "internal/SenderLinks.h"
#include "internal/SharedState.h"
#include "internal/TransportAbort.h"
#include "qpid/messaging/Duration.h"
#include "qpid/messaging/Message.h"

namespace qpid {
namespace messaging {
namespace internal {

class ConnectionCore : public proton::messaging_handler,
                       public std::enable_shared_from_this<ConnectionCore> {
  public:
    explicit ConnectionCore(ConnectionSettings settings);
    ~ConnectionCore() override;

    // Callers' side: these block until the container thread has answered.
    void open() LOCKS_EXCLUDED(shared_.mutex);
    bool isOpen() LOCKS_EXCLUDED(shared_.mutex);
    // Open, and not in an outage that a reconnect may still end.
    bool isUp() LOCKS_EXCLUDED(shared_.mutex);
    // Times the connection came back by itself after an outage.
    uint64_t reconnects() LOCKS_EXCLUDED(shared_.mutex);
    // The broker's first refusal of a link (its access rules), or empty.
    std::string refusal() LOCKS_EXCLUDED(shared_.mutex);
    void close() LOCKS_EXCLUDED(shared_.mutex);
    std::shared_ptr<SessionState> openSession() LOCKS_EXCLUDED(shared_.mutex);
    void closeSession(const std::shared_ptr<SessionState>& session) LOCKS_EXCLUDED(shared_.mutex);

    std::shared_ptr<ReceiverState> openReceiver(const std::shared_ptr<SessionState>& session,
                                                const std::string& address) {
        return receivers_.open(session, address);
    }
    std::shared_ptr<SenderState> openSender(const std::shared_ptr<SessionState>& session,
                                            const std::string& address) {
        return senders_.open(session, address);
    }
    void closeReceiver(const std::shared_ptr<ReceiverState>& receiver) {
        receivers_.close(receiver);
    }
    void closeSender(const std::shared_ptr<SenderState>& sender) { senders_.close(sender); }
    bool fetch(const std::shared_ptr<ReceiverState>& receiver, Message& message, Duration timeout) {
        return receivers_.fetch(weak_from_this(), receiver, message, timeout);
    }
    void send(const std::shared_ptr<SenderState>& sender, const Message& message, bool sync) {
        senders_.send(sender, message, sync);
    }
    uint64_t sendTracked(const std::shared_ptr<SenderState>& sender, const Message& message) {
        return senders_.sendTracked(sender, message);
    }
    std::vector<Sender::Settlement> takeSettlements(const std::shared_ptr<SenderState>& sender) {
        return senders_.takeSettlements(sender);
    }
    void setSenderCapacity(const std::shared_ptr<SenderState>& sender, uint32_t messages) {
        senders_.setCapacity(sender, messages);
    }
    void setSenderCapacityBytes(const std::shared_ptr<SenderState>& sender, size_t bytes) {
        senders_.setCapacityBytes(sender, bytes);
    }
    void setSenderMaxAge(const std::shared_ptr<SenderState>& sender, int64_t ms) {
        senders_.setMaxAge(sender, ms);
    }
    uint32_t senderCapacity(const std::shared_ptr<SenderState>& sender) {
        return senders_.capacity(sender);
    }
    uint32_t senderUnsettled(const std::shared_ptr<SenderState>& sender) {
        return senders_.unsettled(sender);
    }
    void setCapacity(const std::shared_ptr<ReceiverState>& receiver, int capacity) {
        receivers_.setCapacity(receiver, capacity);
    }
    int capacity(const std::shared_ptr<ReceiverState>& receiver) {
        return receivers_.capacity(receiver);
    }
    int available(const std::shared_ptr<ReceiverState>& receiver) {
        return receivers_.available(receiver);
    }
    // The session's first receiver with a message waiting, or null after the time-out.
    std::shared_ptr<ReceiverState> nextReceiver(const std::shared_ptr<SessionState>& session,
                                                Duration timeout) {
        return receivers_.next(session, timeout);
    }
    void acknowledgeAll(const std::shared_ptr<SessionState>& session, bool sync) {
        acknowledgements_.acknowledgeAll(session, sync);
    }
    void acknowledgeOne(const std::shared_ptr<SessionState>& session, uint64_t id, bool sync) {
        acknowledgements_.acknowledgeOne(session, id, sync);
    }

  private:
    // Container thread.
    void on_connection_open(proton::connection& c) override;
    void on_connection_error(proton::connection& c) override;
    void on_transport_error(proton::transport& t) override;
    void on_transport_close(proton::transport& t) override;
    void on_session_open(proton::session& s) override;
    void on_session_error(proton::session& s) override;
    void on_session_close(proton::session& s) override;
    void on_error(const proton::error_condition&) override {}  // each error has its own handler
    void on_receiver_open(proton::receiver& r) override { receivers_.onOpen(r); }
    void on_receiver_error(proton::receiver& r) override;
    void on_receiver_close(proton::receiver& r) override { receivers_.onClose(r); }
    void on_receiver_detach(proton::receiver& r) override;
    void on_message(proton::delivery& d, proton::message& m) override {
        receivers_.onMessage(d, m);
    }
    void on_sender_open(proton::sender& s) override { senders_.onOpen(s); }
    void on_sendable(proton::sender& s) override { senders_.onSendable(s); }
    void on_sender_error(proton::sender& s) override;
    void on_sender_close(proton::sender& s) override { senders_.onClose(s); }
    void on_sender_detach(proton::sender& s) override;
    void on_tracker_settle(proton::tracker& t) override { senders_.onSettle(t); }

    // Starts the reconnect time-out of an outage, once per outage.
    void timeOutage() EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);
    void reattach() { reattacher_.reattach(connection_, sessions_, receivers_, senders_); }
    // For a link detached while the connection stays up: try once more a little later.
    void scheduleReattach();
    // Checks the transport each second while the connection lives: while
    // reconnecting, that an attempt to connect is answered within the connect
    // time-out, and ends it if not, so that the next address of the list is
    // tried; at any time, that a transport that has failed closes.
    void watchTransport();
    void checkTransport();  // on the connection's work queue, as the two below
    // Ends a transport still failing a check after it was first seen failing;
    // true if it did.
    bool endFailingTransport(pn_transport_t* transport);
    void checkAttempt(pn_transport_t* transport);
    bool timesAttempts() const {
        return shared_.settings.reconnect && shared_.settings.connectTimeoutSeconds > 0;
    }

    SharedState shared_;
    Acknowledgements acknowledgements_{shared_};
    ReceiverLinks receivers_{shared_, acknowledgements_};
    SenderLinks senders_{shared_};
    Reattacher reattacher_;                         // container thread
    uint64_t drops_ GUARDED_BY(shared_.mutex) = 0;  // outages so far, and reconnects
    uint64_t reconnects_ GUARDED_BY(shared_.mutex) = 0;
    std::string refusal_ GUARDED_BY(shared_.mutex);
    // The reconnect time-out clock of this outage runs.
    bool outageTimed_ GUARDED_BY(shared_.mutex) = false;
    // Keeps the handler alive while Proton holds it.
    std::shared_ptr<ConnectionCore> self_ GUARDED_BY(shared_.mutex);

    // Container thread only.
    proton::connection connection_;
    FailoverOrder failover_;
    bool watchingTransport_ = false;
    pn_transport_t* attemptTransport_ = nullptr;  // the attempt being timed, or null
    pn_transport_t* failingTransport_ = nullptr;  // seen failing at the last check, or null
    std::chrono::steady_clock::time_point attemptSince_;
    std::map<proton::session, std::shared_ptr<SessionState>> sessions_;
};

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
