// ConnectionCore on callers' threads: opening and closing the connection and its sessions.
#include "internal/ConnectionCore.h"

#include <proton/connection_options.hpp>
#include <proton/reconnect_options.hpp>

#include "internal/Container.h"
#include "qpid/messaging/exceptions.h"

namespace qpid {
namespace messaging {
namespace internal {

namespace {

using State = SharedState::State;

// Turns the settings into the options that every connect uses. The handler is passed by reference
// and must outlive the connection, which is what self_ in ConnectionCore sees to.
proton::connection_options connectionOptions(const ConnectionSettings& settings,
                                             proton::messaging_handler& handler) {
    proton::connection_options options;
    options.handler(handler);
    if (!settings.username.empty()) options.user(settings.username);
    if (!settings.password.empty()) options.password(settings.password);
    std::string mechanisms = settings.saslMechanisms;
    // Explicit mechanisms win. Otherwise the user name decides: "alice" with none listed gives
    // PLAIN, no user name gives ANONYMOUS.
    if (mechanisms.empty()) mechanisms = settings.username.empty() ? "ANONYMOUS" : "PLAIN";
    options.sasl_enabled(true);
    options.sasl_allowed_mechs(mechanisms);
    options.sasl_allow_insecure_mechs(true);  // PLAIN over plain TCP, as the broker offers it
    if (settings.heartbeatSeconds > 0) options.idle_timeout(millis(settings.heartbeatSeconds));
    if (settings.reconnect) {
        // The base delay doubles up to the maximum: with a minimum of 3 and a maximum of 20 it
        // grows 3, 6, 12, 20, 20. A limit of zero or less sets no maximum of attempts.
        proton::reconnect_options reconnect;
        reconnect.delay(millis(settings.reconnectIntervalMin));
        reconnect.delay_multiplier(2);
        reconnect.max_delay(millis(settings.reconnectIntervalMax));
        if (settings.reconnectLimit > 0) reconnect.max_attempts(settings.reconnectLimit);
        options.reconnect(reconnect);
        // Proton tries these in turn after the first address, and round again.
        if (!settings.failoverUrls.empty()) options.failover_urls(settings.failoverUrls);
    }
    return options;
}

std::vector<std::string> allAddresses(const ConnectionSettings& settings) {
    std::vector<std::string> all{settings.url()};
    all.insert(all.end(), settings.failoverUrls.begin(), settings.failoverUrls.end());
    return all;
}

}  // namespace

// Reads shared_.settings, since the parameter has been moved from by then; this relies on shared_
// being declared before failover_.
ConnectionCore::ConnectionCore(ConnectionSettings settings)
    : shared_(std::move(settings)), failover_(allAddresses(shared_.settings)) {}

ConnectionCore::~ConnectionCore() = default;

// Marks the state Opening, hands the connect to the container thread, then blocks until a handler
// or the time-out moves the state on. A failure comes out as an exception from throwIfDead at the
// end.
void ConnectionCore::open() {
    const ConnectionSettings& settings = shared_.settings;
    {
        MutexLock lock(shared_.mutex);
        if (shared_.state == State::Open || shared_.state == State::Reconnecting) return;
        const auto deadline = CondVar::Clock::now() + kCloseTimeout;
        // The old transport must be gone first: its on_transport_close would otherwise mark the
        // new attempt Failed and drop its handles.
        while (!shared_.transportClosed && shared_.changed.waitUntil(shared_.mutex, deadline)) {
        }
        if (!shared_.transportClosed)
            throw ConnectionError("the previous connection has not closed yet");
        shared_.failure = Failure();
        shared_.state = State::Opening;
        shared_.transportClosed = false;
        // Released by on_transport_close, or below when connect throws.
        self_ = shared_from_this();
    }
    // Connected on the container thread, which alone may hold the connection:
    // it times the attempts from the first on.
    Container::instance().get().schedule(
        proton::duration(0), [this, keep = shared_from_this(),
                              options = connectionOptions(settings, *this)]() mutable {
            // A new open starts again from the first address, whatever an earlier outage left
            // behind.
            failover_ = FailoverOrder(allAddresses(shared_.settings));
            try {
                connection_ = Container::instance().get().connect(shared_.settings.url(), options);
            } catch (const std::exception& e) {
                MutexLock lock(shared_.mutex);
                shared_.failure.assign(ErrorKind::Transport,
                                       "cannot connect to " + shared_.settings.urls() + ": " +
                                           shared_.scrub(e.what()));
                shared_.state = State::Failed;
                // No transport exists, so no on_transport_close will follow to set this; left
                // false, the next open() or close() would wait out its time-out. The captured keep
                // holds the object after self_ is reset.
                shared_.transportClosed = true;
                self_.reset();
                shared_.changed.notifyAll();
                return;
            }
            watchTransport();
        });
    // The connect may already have been answered here, so both loops test the state before they
    // wait.
    MutexLock lock(shared_.mutex);
    // With reconnect, failed attempts are retried until the reconnect time-out;
    // without it, a peer that takes the socket but never answers must not hold us.
    if (settings.reconnect) {
        while (shared_.state == State::Opening) shared_.changed.wait(shared_.mutex);
    } else {
        const auto deadline = CondVar::Clock::now() + kAttachTimeout;
        while (shared_.state == State::Opening &&
               shared_.changed.waitUntil(shared_.mutex, deadline)) {
        }
        if (shared_.state == State::Opening) {
            // The connection is closed as soon as it opens, if it ever does.
            shared_.failure.assign(ErrorKind::Connection,
                                   "connection to " + settings.urls() + " was not answered");
            // on_connection_open takes Failed on a first open as the sign to close at once.
            shared_.state = State::Failed;
            shared_.changed.notifyAll();
        }
    }
    shared_.throwIfDead();
}

bool ConnectionCore::isOpen() {
    MutexLock lock(shared_.mutex);
    return shared_.state == State::Open || shared_.state == State::Reconnecting;
}

bool ConnectionCore::isUp() {
    MutexLock lock(shared_.mutex);
    return shared_.state == State::Open;
}

std::string ConnectionCore::refusal() {
    MutexLock lock(shared_.mutex);
    return refusal_;
}

uint64_t ConnectionCore::reconnects() {
    MutexLock lock(shared_.mutex);
    return reconnects_;
}

// Waits at most kCloseTimeout and reports nothing if the transport is still open by then; a later
// open() waits for it again.
void ConnectionCore::close() {
    MutexLock lock(shared_.mutex);
    if (shared_.transportClosed) {
        if (shared_.state != State::Idle && shared_.state != State::Failed)
            shared_.state = State::Closed;
        return;
    }
    // Not yet open and given up on: nothing here can close it, and it closes
    // itself if it ever opens.
    if (!shared_.workQueue && shared_.state == State::Failed) return;
    // Closing makes on_transport_error return early and on_transport_close end in Closed. A failed
    // connection stays Failed, so its reason is kept.
    if (shared_.state != State::Failed) shared_.state = State::Closing;
    shared_.changed.notifyAll();
    // The queue is null until the first open; on_connection_open then finds Closing and closes the
    // connection itself.
    if (shared_.workQueue) shared_.workQueue->add([this] { connection_.close(); });
    const auto deadline = CondVar::Clock::now() + kCloseTimeout;
    while (!shared_.transportClosed && shared_.changed.waitUntil(shared_.mutex, deadline)) {
    }
}

std::shared_ptr<SessionState> ConnectionCore::openSession() {
    MutexLock lock(shared_.mutex);
    shared_.throwIfDead();
    auto session = std::make_shared<SessionState>();
    // Opened and entered in sessions_ in one step on the container thread, so on_session_open
    // finds the entry when the answer arrives.
    shared_.post([this, session] {
        session->session = connection_.open_session();
        sessions_[session->session] = session;
    });
    auto& s = shared_.locked(*session);
    const auto answered = [&]() EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex) {
        return s.open || s.failure.set || shared_.over();
    };
    const auto deadline = CondVar::Clock::now() + kAttachTimeout;
    while (!answered() && shared_.changed.waitUntil(shared_.mutex, deadline)) {
    }
    // The session's own failure goes first, as it is more specific than the connection's.
    if (s.failure.set) raise(s.failure);
    shared_.throwIfDead();
    if (!answered()) throw SessionError("the broker did not answer the new session");
    return session;
}

// Does not wait for the broker. Clearing open first makes a second call do nothing, and keeps
// on_session_error from attaching the session again.
void ConnectionCore::closeSession(const std::shared_ptr<SessionState>& session) {
    MutexLock lock(shared_.mutex);
    auto& s = shared_.locked(*session);
    if (!shared_.workQueue || !s.open) return;
    s.open = false;
    // The captured pointer keeps the state alive until the work runs; by then on_session_close or
    // on_transport_close may have emptied the handle, hence the test.
    shared_.workQueue->add([session] {
        if (session->session) session->session.close();
    });
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
