#include "internal/SenderLinks.h"

#include <proton/delivery_mode.hpp>
#include <proton/sender_options.hpp>
#include <proton/target_options.hpp>

#include <algorithm>
#include <utility>

#include "internal/MessageConversion.h"
#include "qpid/messaging/exceptions.h"

namespace qpid {
namespace messaging {
namespace internal {

std::shared_ptr<SenderState> SenderLinks::open(const std::shared_ptr<SessionState>& session,
                                               const std::string& address) {
    const Address parsed = parseAddress(address, true);
    MutexLock lock(shared_.mutex);
    return LinkTable::open(session, parsed);
}

void SenderLinks::attach(const std::shared_ptr<SenderState>& sender) {
    auto target = terminusOptions<proton::target_options>(sender->terminus);
    proton::sender_options options;
    options.name(nameAttach(sender))
        .delivery_mode(proton::delivery_mode::AT_LEAST_ONCE)
        .target(target);
    sender->link = sender->session->session.open_sender(sender->terminus.address, options);
}

void SenderLinks::throwIfCannotSend(SenderState& sender) {
    shared_.throwIfDead();
    auto& s = shared_.locked(sender);
    if (s.failure.set) raise(s.failure);
    if (s.phase == LinkPhase::Closed) throw SenderError("sender " + sender.name + " is closed");
}

void SenderLinks::send(const std::shared_ptr<SenderState>& sender, const Message& message,
                       bool sync) {
    std::shared_ptr<proton::message> outgoing;
    {
        MutexLock lock(shared_.mutex);
        auto& spare = shared_.locked(*sender).spare;
        if (!spare.empty()) {
            outgoing = std::move(spare.back());
            spare.pop_back();
        }
    }
    if (!outgoing) outgoing = std::make_shared<proton::message>();
    fillMessage(message, *outgoing);  // off the lock: a frame takes a while to copy

    MutexLock lock(shared_.mutex);
    auto& s = shared_.locked(*sender);
    for (;;) {
        throwIfCannotSend(*sender);
        if (s.inFlight < kSenderCapacity) break;
        shared_.changed.wait(shared_.mutex);
    }
    const uint64_t id = ++nextSendId_;
    ++s.inFlight;
    if (sync) s.outcomes[id] = SendOutcome::Pending;
    // The message is the entry's alone from here, so that once settled it can be filled again.
    shared_.post(
        [sender, id, outgoing = std::move(outgoing), bytes = message.getContentSize()]() mutable {
            sender->waiting.push_back(
                SenderState::Entry{id, std::move(outgoing), proton::tracker(), bytes});
            pump(*sender);
        });
    if (!sync) return;
    for (;;) {
        const SendOutcome outcome = s.outcomes[id];
        if (outcome != SendOutcome::Pending) {
            s.outcomes.erase(id);
            if (outcome == SendOutcome::Accepted) return;
            throw SendError(std::string("the broker ") + outcomeText(outcome) +
                            " the message sent to " + sender->name);
        }
        try {
            throwIfCannotSend(*sender);
        } catch (...) {
            s.outcomes.erase(id);
            throw;
        }
        shared_.changed.wait(shared_.mutex);
    }
}

void SenderLinks::onOpen(proton::sender& link) {
    SenderState* sender = find(link.name());
    if (!sender) return;
    {
        MutexLock lock(shared_.mutex);
        auto& s = shared_.locked(*sender);
        if (s.phase != LinkPhase::Open && s.phase != LinkPhase::Closed &&
            !link.target().address().empty())
            s.phase = LinkPhase::Open;
        sender->attached = s.phase == LinkPhase::Open;
        shared_.changed.notifyAll();
    }
    pump(*sender);
}

void SenderLinks::onSendable(proton::sender& link) {
    if (SenderState* sender = find(link.name())) pump(*sender);
}

std::shared_ptr<SenderState> SenderLinks::onError(proton::sender& link) {
    if (SenderState* sender = find(link.name())) sender->attached = false;
    return LinkTable::onError(link);
}

void SenderLinks::onSettle(proton::tracker& tracker) {
    SenderState* sender = find(tracker.sender().name());
    if (!sender) return;
    auto& unsettled = sender->unsettled;
    auto entry = std::find_if(unsettled.begin(), unsettled.end(),
                              [&](const SenderState::Entry& e) { return e.tracker == tracker; });
    if (entry == unsettled.end()) return;
    const uint64_t id = entry->id;
    std::shared_ptr<proton::message> sent = std::move(entry->message);
    const size_t bytes = entry->bytes;
    unsettled.erase(entry);
    const SendOutcome outcome = outcomeOfSettlement(tracker.state());
    MutexLock lock(shared_.mutex);
    auto& s = shared_.locked(*sender);
    if (sent.use_count() == 1 && bytes <= kSpareBodyLimit && s.spare.size() < kSpareMessages)
        s.spare.push_back(std::move(sent));
    if (s.inFlight > 0) --s.inFlight;
    auto waiting = s.outcomes.find(id);
    if (waiting != s.outcomes.end()) waiting->second = outcome;
    shared_.changed.notifyAll();
}

void SenderLinks::requeueAll() {
    for (auto& entry : links_) {
        entry.second->attached = false;
        requeue(*entry.second);
    }
}

void SenderLinks::requeue(SenderState& sender) {
    for (auto e = sender.unsettled.rbegin(); e != sender.unsettled.rend(); ++e) {
        e->tracker = proton::tracker();
        sender.waiting.push_front(std::move(*e));
    }
    sender.unsettled.clear();
}

void SenderLinks::pump(SenderState& sender) {
    while (sender.attached && sender.link && sender.link.credit() > 0 && !sender.waiting.empty()) {
        SenderState::Entry entry = std::move(sender.waiting.front());
        sender.waiting.pop_front();
        entry.tracker = sender.link.send(*entry.message);
        sender.unsettled.push_back(std::move(entry));
    }
}

void SenderLinks::detachLocked(SenderState& sender) {
    sender.attached = false;
    requeue(sender);
    shared_.locked(sender).phase = LinkPhase::Detached;
}

void SenderLinks::dropLocked(SenderState& sender) {
    auto& s = shared_.locked(sender);
    s.phase = LinkPhase::Closed;
    s.inFlight = 0;
    sender.link = proton::sender();
    sender.attached = false;
    sender.waiting.clear();
    sender.unsettled.clear();
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
