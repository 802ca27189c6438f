#include "internal/ConnectionCore.h"

#include <proton/connection_options.hpp>
#include <proton/error_condition.hpp>
#include <proton/message_id.hpp>
#include <proton/receiver_options.hpp>
#include <proton/reconnect_options.hpp>
#include <proton/sender_options.hpp>
#include <proton/source_options.hpp>
#include <proton/target_options.hpp>
#include <proton/timestamp.hpp>
#include <proton/transport.hpp>

#include <algorithm>
#include <chrono>

#include "internal/Container.h"
#include "internal/MessageBody.h"
#include "qpid/messaging/exceptions.h"

namespace qpid {
namespace messaging {
namespace internal {

namespace {

// How long a session or link may take to be answered before we give up on it.
constexpr std::chrono::seconds kAttachTimeout(30);
constexpr std::chrono::seconds kCloseTimeout(10);

proton::duration millis(double seconds) {
    return proton::duration(static_cast<proton::duration::numeric_type>(seconds * 1000));
}

std::vector<proton::symbol> symbols(const std::vector<std::string>& names) {
    return std::vector<proton::symbol>(names.begin(), names.end());
}

// Errors of a link the broker would not attach say why it refused.
ErrorKind refusalKind(const proton::error_condition& e) {
    if (e.name() == "amqp:not-found") return ErrorKind::NotFound;
    if (e.name() == "amqp:unauthorized-access") return ErrorKind::Unauthorized;
    return ErrorKind::Resolution;
}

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

}  // namespace

ConnectionCore::ConnectionCore(ConnectionSettings settings) : settings_(std::move(settings)) {}

ConnectionCore::~ConnectionCore() = default;

std::string ConnectionCore::scrub(std::string text) const {
    const std::string& secret = settings_.password;
    if (secret.empty()) return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "***");
    return text;
}

std::string ConnectionCore::nextName(const std::string& stem) {
    return stem + "-" + std::to_string(++nextName_);
}

// ---- callers' side -------------------------------------------------------

void ConnectionCore::post(std::function<void()> work) {
    if (!workQueue_ || !workQueue_->add(std::move(work)))
        throw TransportFailure("connection to " + settings_.url() + " is not open");
}

void ConnectionCore::throwIfDead() const {
    switch (state_) {
        case State::Failed:
            if (failure_.set) raise(failure_);
            throw TransportFailure("connection to " + settings_.url() + " failed");
        case State::Idle:
        case State::Closing:
        case State::Closed:
            throw MessagingException("connection to " + settings_.url() + " is not open");
        default:
            return;
    }
}

void ConnectionCore::waitForLink(std::unique_lock<std::mutex>& lock, const LinkPhase& phase,
                                 const Failure& failure, const std::string& what) {
    bool answered = changed_.wait_for(lock, kAttachTimeout, [&] {
        return phase != LinkPhase::Opening || failure.set || state_ == State::Failed ||
               state_ == State::Closed;
    });
    if (failure.set) raise(failure);
    throwIfDead();
    if (!answered) throw ResolutionError("the broker did not answer for " + what);
}

void ConnectionCore::waitForWork(std::unique_lock<std::mutex>& lock, std::function<void()> work) {
    auto done = std::make_shared<bool>(false);
    post([this, work = std::move(work), done] {
        work();
        std::lock_guard<std::mutex> guard(mutex_);
        *done = true;
        changed_.notify_all();
    });
    const bool answered = changed_.wait_for(lock, kAttachTimeout, [&] {
        return *done || state_ == State::Failed || state_ == State::Closed;
    });
    if (*done) return;
    throwIfDead();
    if (!answered) throw TransportFailure("connection to " + settings_.url() + " did not answer");
}

void ConnectionCore::open() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::Open || state_ == State::Reconnecting) return;
    changed_.wait_for(lock, kCloseTimeout, [this] { return transportClosed_; });
    if (!transportClosed_) throw ConnectionError("the previous connection has not closed yet");

    proton::connection_options options;
    options.handler(*this);
    if (!settings_.username.empty()) options.user(settings_.username);
    if (!settings_.password.empty()) options.password(settings_.password);
    std::string mechanisms = settings_.saslMechanisms;
    if (mechanisms.empty()) mechanisms = settings_.username.empty() ? "ANONYMOUS" : "PLAIN";
    options.sasl_enabled(true);
    options.sasl_allowed_mechs(mechanisms);
    options.sasl_allow_insecure_mechs(true);  // PLAIN over plain TCP, as the broker offers it
    if (settings_.heartbeatSeconds > 0) options.idle_timeout(millis(settings_.heartbeatSeconds));
    if (settings_.reconnect) {
        proton::reconnect_options reconnect;
        reconnect.delay(millis(settings_.reconnectIntervalMin));
        reconnect.delay_multiplier(2);
        reconnect.max_delay(millis(settings_.reconnectIntervalMax));
        if (settings_.reconnectLimit > 0) reconnect.max_attempts(settings_.reconnectLimit);
        options.reconnect(reconnect);
    }

    failure_ = Failure();
    state_ = State::Opening;
    transportClosed_ = false;
    self_ = shared_from_this();
    lock.unlock();
    try {
        // Thread-safe; the result is ignored because it belongs to the container thread.
        Container::instance().get().connect(settings_.url(), options);
    } catch (const std::exception& e) {
        lock.lock();
        state_ = State::Failed;
        transportClosed_ = true;
        self_.reset();
        throw TransportFailure("cannot connect to " + settings_.url() + ": " + scrub(e.what()));
    }
    lock.lock();
    // With reconnect, failed attempts are retried until the reconnect time-out;
    // without it, a peer that takes the socket but never answers must not hold us.
    const auto opened = [this] { return state_ != State::Opening; };
    if (settings_.reconnect) {
        changed_.wait(lock, opened);
    } else if (!changed_.wait_for(lock, kAttachTimeout, opened)) {
        // The connection is closed as soon as it opens, if it ever does.
        failure_.assign(ErrorKind::Connection,
                        "connection to " + settings_.url() + " was not answered");
        state_ = State::Failed;
        changed_.notify_all();
    }
    throwIfDead();
}

bool ConnectionCore::isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::Open || state_ == State::Reconnecting;
}

void ConnectionCore::close() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (transportClosed_) {
        if (state_ != State::Idle && state_ != State::Failed) state_ = State::Closed;
        return;
    }
    // Not yet open and given up on: nothing here can close it, and it closes
    // itself if it ever opens.
    if (!workQueue_ && state_ == State::Failed) return;
    if (state_ != State::Failed) state_ = State::Closing;
    changed_.notify_all();
    if (workQueue_) workQueue_->add([this] { connection_.close(); });
    changed_.wait_for(lock, kCloseTimeout, [this] { return transportClosed_; });
}

std::shared_ptr<SessionState> ConnectionCore::openSession() {
    std::unique_lock<std::mutex> lock(mutex_);
    throwIfDead();
    auto session = std::make_shared<SessionState>();
    post([this, session] {
        session->session = connection_.open_session();
        sessions_[session->session] = session;
    });
    bool answered = changed_.wait_for(lock, kAttachTimeout, [&] {
        return session->open || session->failure.set || state_ == State::Failed ||
               state_ == State::Closed;
    });
    if (session->failure.set) raise(session->failure);
    throwIfDead();
    if (!answered) throw SessionError("the broker did not answer the new session");
    return session;
}

void ConnectionCore::closeSession(const std::shared_ptr<SessionState>& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!workQueue_ || !session->open) return;
    session->open = false;
    workQueue_->add([session] {
        if (session->session) session->session.close();
    });
}

std::shared_ptr<ReceiverState> ConnectionCore::openReceiver(
    const std::shared_ptr<SessionState>& session, const std::string& address) {
    Address parsed = parseAddress(address, false);
    std::unique_lock<std::mutex> lock(mutex_);
    throwIfDead();
    if (session->failure.set) raise(session->failure);
    auto receiver = std::make_shared<ReceiverState>();
    receiver->name = nextName(parsed.name);
    receiver->session = session;
    receiver->terminus = mapAddress(parsed, rabbitMq_);
    // A topic receiver reads its own subscription, so prefetching takes nothing from others.
    if (parsed.type == Address::NodeType::Topic) receiver->capacity = kTopicPrefetch;
    post([this, receiver] { attach(receiver); });
    waitForLink(lock, receiver->phase, receiver->failure, "receiver " + parsed.name);
    auto& known = session->receivers;
    known.erase(std::remove_if(known.begin(), known.end(), [](auto& r) { return r.expired(); }),
                known.end());
    known.push_back(receiver);
    return receiver;
}

std::shared_ptr<SenderState> ConnectionCore::openSender(
    const std::shared_ptr<SessionState>& session, const std::string& address) {
    Address parsed = parseAddress(address, true);
    std::unique_lock<std::mutex> lock(mutex_);
    throwIfDead();
    if (session->failure.set) raise(session->failure);
    auto sender = std::make_shared<SenderState>();
    sender->name = nextName(parsed.name);
    sender->session = session;
    sender->terminus = mapAddress(parsed, rabbitMq_);
    post([this, sender] { attach(sender); });
    waitForLink(lock, sender->phase, sender->failure, "sender " + parsed.name);
    return sender;
}

template <class LinkState>
void ConnectionCore::closeLink(const std::shared_ptr<LinkState>& state) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!workQueue_ || state->phase == LinkPhase::Closed) return;
    workQueue_->add([state] {
        if (state->link) state->link.close();
    });
    changed_.wait_for(lock, kCloseTimeout,
                      [&] { return state->phase == LinkPhase::Closed || transportClosed_; });
}

void ConnectionCore::closeReceiver(const std::shared_ptr<ReceiverState>& receiver) {
    closeLink(receiver);
}

void ConnectionCore::closeSender(const std::shared_ptr<SenderState>& sender) {
    closeLink(sender);
}

namespace {

// When a wait with this time-out ends (unused for FOREVER).
std::chrono::steady_clock::time_point deadlineOf(Duration timeout) {
    const bool forever = timeout == Duration::FOREVER;
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(forever ? 0 : timeout.getMilliseconds());
}

}  // namespace

bool ConnectionCore::fetch(const std::shared_ptr<ReceiverState>& receiver, Message& message,
                           Duration timeout) {
    const bool forever = timeout == Duration::FOREVER;
    const auto deadline = deadlineOf(timeout);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        throwIfDead();
        if (!receiver->arrived.empty()) {
            ReceiverState::Incoming incoming = std::move(receiver->arrived.front());
            receiver->arrived.pop_front();
            receiver->session->fetched.push_back({incoming.deliveryId, receiver});
            ++receiver->unacknowledged;
            grantCredit(receiver, false);
            lock.unlock();
            readContent(incoming.message, message);
            message.setDelivery(std::make_shared<DeliveryRecord>(
                DeliveryRecord{weak_from_this(), receiver->session, incoming.deliveryId}));
            lock.lock();
            if (receiver->spare.size() < kSpareMessages &&
                message.getContentSize() <= kSpareBodyLimit)
                receiver->spare.push_back(std::move(incoming.message));
            return true;
        }
        if (receiver->failure.set) raise(receiver->failure);
        if (receiver->phase == LinkPhase::Closed)
            throw ReceiverError("receiver " + receiver->name + " is closed");
        grantCredit(receiver, true);
        if (forever) {
            changed_.wait(lock);
        } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
                   receiver->arrived.empty()) {
            throwIfDead();
            return false;
        }
    }
}

namespace {

// A message id as text: strings as they are, other kinds (numbers, UUIDs) printed.
std::string idText(const proton::message_id& id) {
    if (id.empty()) return std::string();
    if (id.type() == proton::STRING) return proton::get<std::string>(id);
    return proton::to_string(id);
}

}  // namespace

void ConnectionCore::readContent(const proton::message& in, Message& out) {
    out.setMessageId(idText(in.id()));
    out.setCorrelationId(idText(in.correlation_id()));
    out.setCreationTime(in.creation_time().milliseconds());
    out.setTtl(Duration(static_cast<uint64_t>(in.ttl().milliseconds())));
    out.setBinaryContent(copyBody(in, out.contentBuffer()));
    out.setContentType(in.content_type());
}

// out may be a spare that carried another message: every field is set anew.
void ConnectionCore::fillMessage(const Message& in, proton::message& out) {
    out.clear();
    setBinaryBody(out, in.getContentPtr(), in.getContentSize());
    out.inferred(true);  // binary body as one data section
    if (!in.getContentType().empty()) out.content_type(in.getContentType());
    if (!in.getMessageId().empty()) out.id(in.getMessageId());
    if (!in.getCorrelationId().empty()) out.correlation_id(in.getCorrelationId());
    if (in.getCreationTime() != 0) out.creation_time(proton::timestamp(in.getCreationTime()));
    if (in.getTtl().getMilliseconds() > 0)
        out.ttl(proton::duration(static_cast<proton::duration::numeric_type>(
            std::min<uint64_t>(in.getTtl().getMilliseconds(), UINT32_MAX))));
}

// Without prefetch one credit goes out per waiting fetch; if the time-out
// passes it stays out, and the message it brings waits in arrived for the
// next fetch. With prefetch the window is topped up as fetches take messages.
void ConnectionCore::grantCredit(const std::shared_ptr<ReceiverState>& receiver, bool fetching) {
    if (receiver->phase != LinkPhase::Open) return;
    const int target = std::max(receiver->capacity, fetching ? 1 : 0);
    // With a window, what the application holds unacknowledged counts too:
    // a receiver never holds more messages than its capacity.
    const int held = receiver->capacity > 0 ? receiver->unacknowledged : 0;
    const int need =
        target - receiver->creditOut - static_cast<int>(receiver->arrived.size()) - held;
    // Top a window up by halves, so that a busy receiver does not post work per message.
    if (need <= 0 || (!fetching && need < std::max(1, receiver->capacity / 2))) return;
    receiver->creditOut += need;
    post([receiver, need] {
        if (receiver->link) receiver->link.add_credit(need);
    });
}

int ConnectionCore::available(const std::shared_ptr<ReceiverState>& receiver) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(receiver->arrived.size());
}

std::shared_ptr<ReceiverState> ConnectionCore::nextReceiver(
    const std::shared_ptr<SessionState>& session, Duration timeout) {
    const bool forever = timeout == Duration::FOREVER;
    const auto deadline = deadlineOf(timeout);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        throwIfDead();
        if (session->failure.set) raise(session->failure);
        for (auto& weak : session->receivers) {
            auto receiver = weak.lock();
            if (!receiver) continue;
            if (!receiver->arrived.empty()) return receiver;
            grantCredit(receiver, false);  // keeps a prefetch window open while nobody fetches
        }
        if (forever) {
            changed_.wait(lock);
        } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (auto& weak : session->receivers) {
                auto receiver = weak.lock();
                if (receiver && !receiver->arrived.empty()) return receiver;
            }
            throwIfDead();
            return nullptr;
        }
    }
}

void ConnectionCore::setCapacity(const std::shared_ptr<ReceiverState>& receiver, int capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver->capacity = std::max(0, capacity);
}

int ConnectionCore::capacity(const std::shared_ptr<ReceiverState>& receiver) {
    std::lock_guard<std::mutex> lock(mutex_);
    return receiver->capacity;
}

void ConnectionCore::send(const std::shared_ptr<SenderState>& sender, const Message& message,
                          bool sync) {
    std::shared_ptr<proton::message> outgoing;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!sender->spare.empty()) {
        outgoing = std::move(sender->spare.back());
        sender->spare.pop_back();
    }
    lock.unlock();
    if (!outgoing) outgoing = std::make_shared<proton::message>();
    fillMessage(message, *outgoing);  // off the lock: a frame takes a while to copy

    lock.lock();
    auto failedOrDead = [&] {
        throwIfDead();
        if (sender->failure.set) raise(sender->failure);
        if (sender->phase == LinkPhase::Closed)
            throw SenderError("sender " + sender->name + " is closed");
    };
    for (;;) {
        failedOrDead();
        if (sender->inFlight < kSenderCapacity) break;
        changed_.wait(lock);
    }
    const uint64_t id = ++nextSendId_;
    ++sender->inFlight;
    if (sync) sender->outcomes[id] = SenderState::Outcome::Pending;
    // The message is the entry's alone from here, so that once settled it can be filled again.
    post([this, sender, id, outgoing = std::move(outgoing),
          bytes = message.getContentSize()]() mutable {
        sender->waiting.push_back(
            SenderState::Entry{id, std::move(outgoing), proton::tracker(), bytes});
        pump(*sender);
    });
    if (!sync) return;
    for (;;) {
        auto outcome = sender->outcomes[id];
        if (outcome != SenderState::Outcome::Pending) {
            sender->outcomes.erase(id);
            if (outcome == SenderState::Outcome::Accepted) return;
            throw SendError(std::string("the broker ") +
                            (outcome == SenderState::Outcome::Rejected ? "rejected" : "released") +
                            " the message sent to " + sender->name);
        }
        try {
            failedOrDead();
        } catch (...) {
            sender->outcomes.erase(id);
            throw;
        }
        changed_.wait(lock);
    }
}

void ConnectionCore::acknowledgeAll(const std::shared_ptr<SessionState>& session, bool sync) {
    std::unique_lock<std::mutex> lock(mutex_);
    throwIfDead();
    if (session->fetched.empty()) return;
    std::vector<SessionState::Fetched> fetched;
    fetched.swap(session->fetched);
    for (const auto& f : fetched) toAccept_.push_back(f.deliveryId);
    for (const auto& f : fetched) released(f);
    flushAccepts(lock, sync);
}

// An acknowledged message leaves its receiver's window, which opens again.
void ConnectionCore::released(const SessionState::Fetched& fetched) {
    auto receiver = fetched.receiver.lock();
    if (!receiver) return;
    receiver->unacknowledged = std::max(0, receiver->unacknowledged - 1);
    grantCredit(receiver, false);
}

void ConnectionCore::acknowledgeOne(const std::shared_ptr<SessionState>& session, uint64_t id,
                                    bool sync) {
    std::unique_lock<std::mutex> lock(mutex_);
    throwIfDead();
    auto& fetched = session->fetched;
    auto it = std::find_if(fetched.begin(), fetched.end(),
                           [id](const SessionState::Fetched& f) { return f.deliveryId == id; });
    if (it == fetched.end()) return;  // acknowledged already
    const SessionState::Fetched one = *it;
    fetched.erase(it);
    toAccept_.push_back(id);
    released(one);
    flushAccepts(lock, sync);
}

// Acknowledgements made while the container thread is busy go out in one piece of work.
void ConnectionCore::flushAccepts(std::unique_lock<std::mutex>& lock, bool sync) {
    auto work = [this] {
        std::vector<uint64_t> ids;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ids.swap(toAccept_);
            acceptPosted_ = false;
        }
        accept(ids);
    };
    if (sync) {
        acceptPosted_ = true;
        waitForWork(lock, work);
    } else if (!acceptPosted_) {
        acceptPosted_ = true;
        post(work);
    }
}

// ---- container thread ----------------------------------------------------

void ConnectionCore::attach(const std::shared_ptr<ReceiverState>& receiver) {
    const LinkTerminus& t = receiver->terminus;
    proton::source_options source;
    source.address(t.address);
    if (!t.capabilities.empty()) source.capabilities(symbols(t.capabilities));
    receiver->linkName = receiver->name;
    if (receiver->attaches++ > 0) receiver->linkName += "." + std::to_string(receiver->attaches);
    proton::receiver_options options;
    options.name(receiver->linkName).credit_window(0).auto_accept(false).source(source);
    receivers_[receiver->linkName] = receiver;
    receiver->link = receiver->session->session.open_receiver(t.address, options);
}

void ConnectionCore::attach(const std::shared_ptr<SenderState>& sender) {
    const LinkTerminus& t = sender->terminus;
    proton::target_options target;
    target.address(t.address);
    if (!t.capabilities.empty()) target.capabilities(symbols(t.capabilities));
    sender->linkName = sender->name;
    if (sender->attaches++ > 0) sender->linkName += "." + std::to_string(sender->attaches);
    proton::sender_options options;
    options.name(sender->linkName)
        .delivery_mode(proton::delivery_mode::AT_LEAST_ONCE)
        .target(target);
    senders_[sender->linkName] = sender;
    sender->link = sender->session->session.open_sender(t.address, options);
}

// RabbitMQ ends every session before it shuts down; with reconnect they come back.
void ConnectionCore::detach(const std::shared_ptr<ReceiverState>& receiver) {
    receiver->phase = LinkPhase::Detached;
    receiver->creditOut = 0;
    detachedReceivers_.push_back(receiver);
}

void ConnectionCore::detach(const std::shared_ptr<SenderState>& sender) {
    // What the old link did not settle goes out again on the next one.
    sender->attached = false;
    for (auto e = sender->unsettled.rbegin(); e != sender->unsettled.rend(); ++e) {
        e->tracker = proton::tracker();
        sender->waiting.push_front(std::move(*e));
    }
    sender->unsettled.clear();
    sender->phase = LinkPhase::Detached;
    detachedSenders_.push_back(sender);
}

void ConnectionCore::reattachDetached() {
    if (!connection_) return;
    for (auto& session : detachedSessions_) {
        if (!session->detached) continue;
        session->detached = false;
        session->session = connection_.open_session();
        sessions_[session->session] = session;
    }
    detachedSessions_.clear();
    auto receivers = std::move(detachedReceivers_);
    auto senders = std::move(detachedSenders_);
    detachedReceivers_.clear();
    detachedSenders_.clear();
    for (auto& receiver : receivers) {
        if (receiver->session->detached) {
            detachedReceivers_.push_back(receiver);  // its session has to come back first
            continue;
        }
        bool detached;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            detached = receiver->phase == LinkPhase::Detached;
        }
        if (detached) attach(receiver);
    }
    for (auto& sender : senders) {
        if (sender->session->detached) {
            detachedSenders_.push_back(sender);
            continue;
        }
        bool detached;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            detached = sender->phase == LinkPhase::Detached;
        }
        if (detached) attach(sender);
    }
}

// For a link detached while the connection stays up: try once more a little later.
void ConnectionCore::scheduleReattach() {
    std::weak_ptr<ConnectionCore> weak = self_;
    Container::instance().get().schedule(proton::duration(2000), [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->state_ != State::Open) return;
        }
        self->reattachDetached();
    });
}

void ConnectionCore::accept(const std::vector<uint64_t>& ids) {
    for (uint64_t id : ids) {
        auto it = deliveries_.find(id);
        if (it == deliveries_.end()) continue;  // from before a reconnect: it comes again
        it->second.accept();
        deliveries_.erase(it);
    }
}

void ConnectionCore::on_connection_open(proton::connection& c) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The first open of this connection, also when it follows failed tries
    // (which Proton counts as reconnecting): the work queue comes with it.
    const bool first = workQueue_ == nullptr;
    if (first) {
        connection_ = c;
        workQueue_ = &c.work_queue();
        // open() gave up waiting for this answer, or a close came meanwhile.
        if (state_ == State::Failed || state_ == State::Closing) {
            lock.unlock();
            c.close();
            return;
        }
        if (settings_.mapping == AddressMapping::Auto) {
            auto properties = c.properties();
            auto product = properties.find(proton::symbol("product"));
            rabbitMq_ = product != properties.end() && textOf(product->second) == "RabbitMQ";
        } else {
            rabbitMq_ = settings_.mapping == AddressMapping::RabbitMq;
        }
    }
    if (state_ == State::Opening || state_ == State::Reconnecting) state_ = State::Open;
    outageTimed_ = false;
    ++drops_;  // ends the clock of the outage, if one runs
    changed_.notify_all();
    if (!first) {
        lock.unlock();
        reattachDetached();
    }
}

void ConnectionCore::on_connection_error(proton::connection& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_.assign(ErrorKind::Connection,
                    "connection to " + settings_.url() + " closed: " + scrub(c.error().what()));
    if (!settings_.reconnect && state_ != State::Closing) state_ = State::Failed;
    changed_.notify_all();
}

void ConnectionCore::on_transport_error(proton::transport& t) {
    const proton::error_condition error = t.error();
    const bool refused = error.name() == "amqp:unauthorized-access";
    const std::string text = "connection to " + settings_.url() + ": " + scrub(error.what());
    if (!connection_) connection_ = t.connection();

    // Deliveries of the lost transport can no longer be settled; the broker
    // sends unsettled ones again. Messages not yet settled go out again.
    deliveries_.clear();
    for (auto& entry : senders_) {
        SenderState& sender = *entry.second;
        sender.attached = false;
        for (auto it = sender.unsettled.rbegin(); it != sender.unsettled.rend(); ++it) {
            it->tracker = proton::tracker();
            sender.waiting.push_front(std::move(*it));
        }
        sender.unsettled.clear();
    }

    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::Closing) return;
    if (!settings_.reconnect || refused) {
        failure_.assign(refused ? ErrorKind::Authentication : ErrorKind::Transport, text);
        state_ = State::Failed;
        changed_.notify_all();
        lock.unlock();
        if (settings_.reconnect) t.connection().close();  // a wrong password stays wrong
        return;
    }
    failure_.assign(ErrorKind::Transport, text);
    if (state_ == State::Open) state_ = State::Reconnecting;
    changed_.notify_all();
    // One clock per outage, however many attempts fail within it.
    if (outageTimed_) return;
    outageTimed_ = true;
    const uint64_t drop = ++drops_;
    if (settings_.reconnectTimeoutSeconds > 0) {
        std::weak_ptr<ConnectionCore> weak = self_;
        Container::instance().get().schedule(
            millis(settings_.reconnectTimeoutSeconds), [weak, drop] {
                auto self = weak.lock();
                if (!self) return;
                std::unique_lock<std::mutex> guard(self->mutex_);
                if (self->drops_ != drop ||
                    (self->state_ != State::Reconnecting && self->state_ != State::Opening))
                    return;
                self->failure_.text += " (gave up reconnecting)";
                self->state_ = State::Failed;
                self->changed_.notify_all();
                guard.unlock();
                if (self->connection_) self->connection_.close();
            });
    }
}

void ConnectionCore::on_transport_close(proton::transport&) {
    std::unique_lock<std::mutex> lock(mutex_);
    transportClosed_ = true;
    if (state_ == State::Closing) {
        state_ = State::Closed;
    } else if (state_ != State::Closed) {
        if (!failure_.set)
            failure_.assign(ErrorKind::Transport, "connection to " + settings_.url() + " closed");
        state_ = State::Failed;
    }
    workQueue_ = nullptr;
    // Drop every Proton handle here, on this thread, so nothing later touches them.
    for (auto& entry : receivers_) {
        entry.second->phase = LinkPhase::Closed;
        entry.second->link = proton::receiver();
    }
    for (auto& entry : senders_) {
        entry.second->phase = LinkPhase::Closed;
        entry.second->link = proton::sender();
        entry.second->waiting.clear();
        entry.second->unsettled.clear();
    }
    for (auto& entry : sessions_) entry.second->session = proton::session();
    receivers_.clear();
    senders_.clear();
    sessions_.clear();
    deliveries_.clear();
    connection_ = proton::connection();
    auto keep = std::move(self_);
    changed_.notify_all();
    lock.unlock();
    // Proton is done with this handler once this event returns.
    if (keep) Container::instance().get().schedule(proton::duration(0), [keep] {});
}

void ConnectionCore::on_session_open(proton::session& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(s);
    if (it != sessions_.end()) it->second->open = true;
    changed_.notify_all();
}

void ConnectionCore::on_session_error(proton::session& s) {
    auto it = sessions_.find(s);
    if (it == sessions_.end()) return;
    const std::shared_ptr<SessionState>& session = it->second;
    const proton::error_condition error = s.error();
    const std::string why = scrub(error.what());
    std::lock_guard<std::mutex> lock(mutex_);
    if (settings_.reconnect && session->open) {
        session->detached = true;
        detachedSessions_.push_back(session);
        for (auto& entry : receivers_)
            if (entry.second->session == session && entry.second->phase == LinkPhase::Open)
                detach(entry.second);
        for (auto& entry : senders_)
            if (entry.second->session == session && entry.second->phase == LinkPhase::Open)
                detach(entry.second);
        scheduleReattach();
        changed_.notify_all();
        return;
    }
    session->failure.assign(ErrorKind::Session, "session ended by the broker: " + why);
    // RabbitMQ refuses a link by ending its whole session: fail every link on it.
    auto fail = [&](auto& links, ErrorKind openKind) {
        for (auto& entry : links) {
            auto& link = *entry.second;
            if (link.session != session || link.phase == LinkPhase::Closed) continue;
            link.failure.assign(link.phase == LinkPhase::Opening ? refusalKind(error) : openKind,
                                link.name + ": " + why);
            link.phase = LinkPhase::Closed;
        }
    };
    fail(receivers_, ErrorKind::Receiver);
    fail(senders_, ErrorKind::Sender);
    changed_.notify_all();
}

void ConnectionCore::on_session_close(proton::session& s) {
    auto it = sessions_.find(s);
    if (it == sessions_.end()) return;
    auto session = it->second;
    sessions_.erase(it);
    if (session->detached || !(session->session == s)) return;  // ended by the broker, begins again
    session->session = proton::session();
    std::lock_guard<std::mutex> lock(mutex_);
    session->open = false;
    changed_.notify_all();
}

void ConnectionCore::on_receiver_open(proton::receiver& r) {
    auto it = receivers_.find(r.name());
    if (it == receivers_.end()) return;
    ReceiverState& receiver = *it->second;
    std::lock_guard<std::mutex> lock(mutex_);
    if (receiver.phase == LinkPhase::Open) {
        // Re-attached after a reconnect: the credit of a waiting fetch went with the old link.
        if (receiver.creditOut > 0 && r.credit() == 0) r.add_credit(receiver.creditOut);
    } else if (!r.source().address().empty()) {
        receiver.phase = LinkPhase::Open;  // first attach, or attached again
    }                                      // else a refusal: the detach with its error follows
    changed_.notify_all();
}

// A link the broker refused while it was opening fails with the reason; an
// open one is attached again if the connection reconnects, else it fails.
template <class LinkState, class Link>
void ConnectionCore::linkError(std::map<std::string, std::shared_ptr<LinkState>>& links, Link& link,
                               ErrorKind openKind, const char* what) {
    auto it = links.find(link.name());
    if (it == links.end()) return;
    std::shared_ptr<LinkState> state = it->second;
    const proton::error_condition error = link.error();
    std::lock_guard<std::mutex> lock(mutex_);
    if (state->phase == LinkPhase::Open && settings_.reconnect) {
        detach(state);
        scheduleReattach();
    } else {
        state->failure.assign(state->phase == LinkPhase::Opening ? refusalKind(error) : openKind,
                              std::string(what) + " " + state->name + ": " + scrub(error.what()));
        state->phase = LinkPhase::Closed;
    }
    changed_.notify_all();
}

void ConnectionCore::on_receiver_error(proton::receiver& r) {
    linkError(receivers_, r, ErrorKind::Receiver, "receiver");
}

void ConnectionCore::on_receiver_close(proton::receiver& r) {
    auto it = receivers_.find(r.name());
    if (it == receivers_.end()) return;
    auto receiver = it->second;
    receivers_.erase(it);
    if (receiver->linkName != r.name() || receiver->phase == LinkPhase::Detached) return;
    receiver->link = proton::receiver();
    std::lock_guard<std::mutex> lock(mutex_);
    receiver->phase = LinkPhase::Closed;
    changed_.notify_all();
}

void ConnectionCore::on_message(proton::delivery& d, proton::message& m) {
    auto it = receivers_.find(d.receiver().name());
    if (it == receivers_.end()) {
        d.release();
        return;
    }
    ReceiverState& receiver = *it->second;
    ReceiverState::Incoming incoming;
    incoming.deliveryId = ++nextDeliveryId_;
    deliveries_.emplace(incoming.deliveryId, d);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!receiver.spare.empty()) {
        incoming.message = std::move(receiver.spare.back());
        receiver.spare.pop_back();
    }
    // The body is read on the fetching thread, which keeps this one free for the
    // traffic; Proton decodes the next message into the buffers of the spare.
    using std::swap;
    swap(incoming.message, m);
    receiver.creditOut = std::max(0, receiver.creditOut - 1);
    receiver.arrived.push_back(std::move(incoming));
    lock.unlock();  // so that the fetching thread does not wake to a mutex still held
    changed_.notify_all();
}

void ConnectionCore::on_sender_open(proton::sender& s) {
    auto it = senders_.find(s.name());
    if (it == senders_.end()) return;
    SenderState& sender = *it->second;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sender.phase != LinkPhase::Open && sender.phase != LinkPhase::Closed &&
            !s.target().address().empty())
            sender.phase = LinkPhase::Open;
        sender.attached = sender.phase == LinkPhase::Open;
        changed_.notify_all();
    }
    pump(sender);
}

void ConnectionCore::on_sendable(proton::sender& s) {
    auto it = senders_.find(s.name());
    if (it != senders_.end()) pump(*it->second);
}

void ConnectionCore::pump(SenderState& sender) {
    while (sender.attached && sender.link && sender.link.credit() > 0 && !sender.waiting.empty()) {
        SenderState::Entry entry = std::move(sender.waiting.front());
        sender.waiting.pop_front();
        entry.tracker = sender.link.send(*entry.message);
        sender.unsettled.push_back(std::move(entry));
    }
}

void ConnectionCore::on_sender_error(proton::sender& s) {
    auto it = senders_.find(s.name());
    if (it != senders_.end()) it->second->attached = false;
    linkError(senders_, s, ErrorKind::Sender, "sender");
}

void ConnectionCore::on_sender_close(proton::sender& s) {
    auto it = senders_.find(s.name());
    if (it == senders_.end()) return;
    auto sender = it->second;
    senders_.erase(it);
    if (sender->linkName != s.name() || sender->phase == LinkPhase::Detached) return;
    sender->link = proton::sender();
    sender->attached = false;
    sender->waiting.clear();
    sender->unsettled.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    sender->phase = LinkPhase::Closed;
    sender->inFlight = 0;
    changed_.notify_all();
}

void ConnectionCore::on_tracker_settle(proton::tracker& t) {
    auto it = senders_.find(t.sender().name());
    if (it == senders_.end()) return;
    SenderState& sender = *it->second;
    auto entry = std::find_if(sender.unsettled.begin(), sender.unsettled.end(),
                              [&](const SenderState::Entry& e) { return e.tracker == t; });
    if (entry == sender.unsettled.end()) return;
    const uint64_t id = entry->id;
    std::shared_ptr<proton::message> sent = std::move(entry->message);
    const size_t bytes = entry->bytes;
    sender.unsettled.erase(entry);
    SenderState::Outcome outcome = SenderState::Outcome::Accepted;  // settled without a state too
    switch (t.state()) {
        case proton::transfer::REJECTED:
            outcome = SenderState::Outcome::Rejected;
            break;
        case proton::transfer::RELEASED:
        case proton::transfer::MODIFIED:
            outcome = SenderState::Outcome::Released;
            break;
        default:
            break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (sent.use_count() == 1 && bytes <= kSpareBodyLimit && sender.spare.size() < kSpareMessages)
        sender.spare.push_back(std::move(sent));
    if (sender.inFlight > 0) --sender.inFlight;
    auto waiting = sender.outcomes.find(id);
    if (waiting != sender.outcomes.end()) waiting->second = outcome;
    changed_.notify_all();
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
