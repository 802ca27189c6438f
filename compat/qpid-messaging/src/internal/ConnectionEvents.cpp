// ConnectionCore's handlers on the container thread: the connection's life,
// its reconnect clock, its sessions, and the broker's errors on links.
#include <proton/connection_options.hpp>
#include <proton/error_condition.hpp>
#include <proton/transport.hpp>

#include "internal/ConnectionCore.h"
#include "internal/Container.h"

#include <cstdio>

namespace qpid {
namespace messaging {
namespace internal {

namespace {

using State = SharedState::State;

std::string textOf(const proton::value& v) {
    try {
        return proton::get<std::string>(v);
    } catch (const proton::conversion_error&) {
    }
    try {
        return proton::get<proton::symbol>(v);
    } catch (const proton::conversion_error&) {
    }
    return std::string();
}

// The broker is RabbitMQ, as the mapping says or, for auto, as the peer says.
bool isRabbitMq(const proton::connection& c, AddressMapping mapping) {
    if (mapping != AddressMapping::Auto) return mapping == AddressMapping::RabbitMq;
    auto properties = c.properties();
    auto product = properties.find(proton::symbol("product"));
    return product != properties.end() && textOf(product->second) == "RabbitMQ";
}

}  // namespace

void ConnectionCore::on_connection_open(proton::connection& c) {
    bool first = false;
    bool giveUp = false;
    {
        MutexLock lock(shared_.mutex);
        // The first open of this connection, also when it follows failed tries
        // (which Proton counts as reconnecting): the work queue comes with it.
        first = shared_.workQueue == nullptr;
        if (first) {
            connection_ = c;
            shared_.workQueue = &c.work_queue();
            // open() gave up waiting for this answer, or a close came meanwhile.
            giveUp = shared_.state == State::Failed || shared_.state == State::Closing;
            if (!giveUp) shared_.rabbitMq = isRabbitMq(c, shared_.settings.mapping);
        }
        if (!giveUp) {
            failover_.opened();
            if (shared_.state == State::Opening || shared_.state == State::Reconnecting)
                shared_.state = State::Open;
            outageTimed_ = false;
            ++drops_;  // ends the clock of the outage, if one runs
            if (!first) ++reconnects_;
            shared_.changed.notifyAll();
        }
    }
    if (giveUp)
        c.close();
    else if (!first)
        reattach();
}

void ConnectionCore::on_connection_error(proton::connection& c) {
    MutexLock lock(shared_.mutex);
    shared_.failure.assign(
        ErrorKind::Connection,
        "connection to " + shared_.settings.urls() + " closed: " + shared_.scrub(c.error().what()));
    if (!shared_.settings.reconnect && shared_.state != State::Closing)
        shared_.state = State::Failed;
    shared_.changed.notifyAll();
}

void ConnectionCore::on_transport_error(proton::transport& t) {
    const proton::error_condition error = t.error();
    const bool refused = error.name() == "amqp:unauthorized-access";
    const bool reconnect = shared_.settings.reconnect;
    const std::string text =
        "connection to " + shared_.settings.urls() + ": " + shared_.scrub(error.what());
    if (!connection_) connection_ = t.connection();

    // Deliveries of the lost transport can no longer be settled; the broker
    // sends unsettled ones again. Messages not yet settled go out again.
    acknowledgements_.forgetAll();
    senders_.requeueAll();

    attemptTransport_ = nullptr;  // this attempt has ended
    bool wasOpen = false;
    {
        MutexLock lock(shared_.mutex);
        if (shared_.state == State::Closing) return;
        wasOpen = shared_.state == State::Open;
        if (reconnect && !refused) {
            shared_.failure.assign(ErrorKind::Transport, text);
            if (shared_.state == State::Open) shared_.state = State::Reconnecting;
            shared_.changed.notifyAll();
            timeOutage();
        } else {
            shared_.failure.assign(refused ? ErrorKind::Authentication : ErrorKind::Transport,
                                   text);
            shared_.state = State::Failed;
            shared_.changed.notifyAll();
        }
    }
    if (reconnect && !refused) {
        if (!shared_.settings.failoverUrls.empty()) {
            // The next attempts begin after the address just lost, not at the first.
            if (wasOpen)
                t.connection().update_options(
                    proton::connection_options().failover_urls(failover_.outageBegins()));
            else
                failover_.attemptFailed();
        }
        watchTransport();
    } else if (reconnect) {
        t.connection().close();  // a wrong password stays wrong
    }
}

void ConnectionCore::watchTransport() {
    if (watchingTransport_ || (!timesAttempts() && shared_.settings.heartbeatSeconds <= 0)) return;
    watchingTransport_ = true;
    std::weak_ptr<ConnectionCore> weak = weak_from_this();
    Container::instance().get().schedule(proton::duration(1000), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->watchingTransport_ = false;
        {
            MutexLock lock(self->shared_.mutex);
            const State state = self->shared_.state;
            if (state != State::Reconnecting && state != State::Opening && state != State::Open)
                return;
        }
        if (!self->connection_) return;
        // Between attempts Proton holds the connection: the check then runs
        // when the next attempt begins.
        self->connection_.work_queue().add([weak] {
            if (auto self = weak.lock()) self->checkTransport();
        });
        self->watchTransport();
    });
}

void ConnectionCore::checkTransport() {
    State state;
    {
        MutexLock lock(shared_.mutex);
        state = shared_.state;
    }
    pn_transport_t* transport = currentTransport(connection_);
    if (endFailingTransport(transport)) return;
    if (timesAttempts() && (state == State::Reconnecting || state == State::Opening))
        checkAttempt(transport);
    else
        attemptTransport_ = nullptr;
}

bool ConnectionCore::endFailingTransport(pn_transport_t* transport) {
    if (!transportFailing(transport)) {
        failingTransport_ = nullptr;
        return false;
    }
    // A check's grace for the close frame to go out; a peer that has stopped
    // taking packets would hold it for the system's TCP time-out (minutes).
    // The messages not yet settled go out again after the reconnect.
    if (transport != failingTransport_) {
        failingTransport_ = transport;
        return false;
    }
    failingTransport_ = nullptr;
    attemptTransport_ = nullptr;
    abortTransport(transport, "failed and did not close");  // its own error stays
    return true;
}

void ConnectionCore::checkAttempt(pn_transport_t* transport) {
    const auto now = std::chrono::steady_clock::now();
    if (!transport) {
        attemptTransport_ = nullptr;
        return;
    }
    if (transport != attemptTransport_) {
        attemptTransport_ = transport;
        attemptSince_ = now;
        return;
    }
    const double seconds = shared_.settings.connectTimeoutSeconds;
    if (now - attemptSince_ < std::chrono::duration<double>(seconds)) return;
    attemptTransport_ = nullptr;
    char text[96];
    std::snprintf(text, sizeof text, "no answer within the connect time-out (%g s)", seconds);
    abortTransport(transport, text);
}

void ConnectionCore::timeOutage() {
    // One clock per outage, however many attempts fail within it.
    if (outageTimed_) return;
    outageTimed_ = true;
    const uint64_t drop = ++drops_;
    if (shared_.settings.reconnectTimeoutSeconds <= 0) return;
    std::weak_ptr<ConnectionCore> weak = self_;
    const proton::duration timeout = millis(shared_.settings.reconnectTimeoutSeconds);
    Container::instance().get().schedule(timeout, [weak, drop] {
        auto self = weak.lock();
        if (!self) return;
        {
            MutexLock lock(self->shared_.mutex);
            const State state = self->shared_.state;
            if (self->drops_ != drop || (state != State::Reconnecting && state != State::Opening))
                return;
            self->shared_.failure.text += " (gave up reconnecting)";
            self->shared_.state = State::Failed;
            self->shared_.changed.notifyAll();
        }
        if (self->connection_) self->connection_.close();
    });
}

void ConnectionCore::on_transport_close(proton::transport&) {
    std::shared_ptr<ConnectionCore> keep;
    {
        MutexLock lock(shared_.mutex);
        shared_.transportClosed = true;
        if (shared_.state == State::Closing) {
            shared_.state = State::Closed;
        } else if (shared_.state != State::Closed) {
            if (!shared_.failure.set)
                shared_.failure.assign(ErrorKind::Transport,
                                       "connection to " + shared_.settings.urls() + " closed");
            shared_.state = State::Failed;
        }
        shared_.workQueue = nullptr;
        keep = std::move(self_);
        shared_.changed.notifyAll();
    }
    // Drop every Proton handle here, on this thread, so nothing later touches them.
    receivers_.dropAll();
    senders_.dropAll();
    for (auto& entry : sessions_) entry.second->session = proton::session();
    sessions_.clear();
    acknowledgements_.forgetAll();
    connection_ = proton::connection();
    // Proton is done with this handler once this event returns.
    if (keep) Container::instance().get().schedule(proton::duration(0), [keep] {});
}

void ConnectionCore::on_session_open(proton::session& s) {
    MutexLock lock(shared_.mutex);
    auto it = sessions_.find(s);
    if (it != sessions_.end()) shared_.locked(*it->second).open = true;
    shared_.changed.notifyAll();
}

void ConnectionCore::on_session_error(proton::session& s) {
    auto it = sessions_.find(s);
    if (it == sessions_.end()) return;
    const std::shared_ptr<SessionState> session = it->second;
    const proton::error_condition error = s.error();
    const std::string why = shared_.scrub(error.what());
    // RabbitMQ ends the session of a link it does not let through, at the
    // attach or at the first transfer: attached again, it would be refused
    // again, so its links fail for good and the connection keeps the reason.
    const bool refused = error.name() == "amqp:unauthorized-access";
    bool reattachLater = false;
    {
        MutexLock lock(shared_.mutex);
        auto& state = shared_.locked(*session);
        if (refused && refusal_.empty()) refusal_ = why;
        reattachLater = shared_.settings.reconnect && state.open && !refused;
        if (!reattachLater)
            state.failure.assign(ErrorKind::Session, "session ended by the broker: " + why);
        shared_.changed.notifyAll();
    }
    if (!reattachLater) {
        // RabbitMQ refuses a link by ending its whole session: fail every link on it.
        receivers_.failOn(session, error, why);
        senders_.failOn(session, error, why);
        return;
    }
    // A link the broker refused would be refused again: it fails rather than
    // waiting for an attach that never comes.
    receivers_.failOn(session, error, why, true);
    senders_.failOn(session, error, why, true);
    reattacher_.sessionEnded(session);
    for (auto& receiver : receivers_.detachOn(session)) reattacher_.detached(receiver);
    for (auto& sender : senders_.detachOn(session)) reattacher_.detached(sender);
    scheduleReattach();
}

void ConnectionCore::on_session_close(proton::session& s) {
    auto it = sessions_.find(s);
    if (it == sessions_.end()) return;
    auto session = it->second;
    sessions_.erase(it);
    if (session->detached || !(session->session == s)) return;  // ended by the broker, begins again
    session->session = proton::session();
    MutexLock lock(shared_.mutex);
    shared_.locked(*session).open = false;
    shared_.changed.notifyAll();
}

void ConnectionCore::on_receiver_error(proton::receiver& r) {
    if (auto detached = receivers_.onError(r)) {
        reattacher_.detached(std::move(detached));
        scheduleReattach();
    }
}

void ConnectionCore::on_sender_error(proton::sender& s) {
    if (auto detached = senders_.onError(s)) {
        reattacher_.detached(std::move(detached));
        scheduleReattach();
    }
}

// A detach that does not close the link ends it all the same: Proton detaches
// our end in return. RabbitMQ answers every closing detach this way, so a
// close waits for this. Proton reports no error for it: the link's own says.
void ConnectionCore::on_receiver_detach(proton::receiver& r) {
    if (r.error()) on_receiver_error(r);
    receivers_.onClose(r);
}

void ConnectionCore::on_sender_detach(proton::sender& s) {
    if (s.error()) on_sender_error(s);
    senders_.onClose(s);
}

void ConnectionCore::scheduleReattach() {
    std::weak_ptr<ConnectionCore> weak = weak_from_this();
    Container::instance().get().schedule(proton::duration(2000), [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            MutexLock lock(self->shared_.mutex);
            if (self->shared_.state != State::Open) return;
        }
        self->reattach();
    });
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
