#include "internal/Acknowledgements.h"

#include <algorithm>

#include "internal/ReceiverLinks.h"

namespace qpid {
namespace messaging {
namespace internal {

void Acknowledgements::acknowledgeAll(const std::shared_ptr<SessionState>& session, bool sync) {
    MutexLock lock(shared_.mutex);
    shared_.throwIfDead();
    auto& open = shared_.locked(*session).fetched;
    if (open.empty()) return;
    std::vector<SessionState::Fetched> fetched;
    fetched.swap(open);
    for (const auto& f : fetched) toAccept_.push_back(f.deliveryId);
    postAccept();
    for (const auto& f : fetched) released(f);
    if (sync) waitForAccept();
}

void Acknowledgements::acknowledgeOne(const std::shared_ptr<SessionState>& session, uint64_t id,
                                      bool sync) {
    MutexLock lock(shared_.mutex);
    shared_.throwIfDead();
    auto& fetched = shared_.locked(*session).fetched;
    auto it = std::find_if(fetched.begin(), fetched.end(),
                           [id](const SessionState::Fetched& f) { return f.deliveryId == id; });
    if (it == fetched.end()) return;  // acknowledged already
    const SessionState::Fetched one = *it;
    fetched.erase(it);
    toAccept_.push_back(id);
    postAccept();
    released(one);
    if (sync) waitForAccept();
}

void Acknowledgements::released(const SessionState::Fetched& fetched) {
    auto receiver = fetched.receiver.lock();
    if (!receiver) return;
    auto& r = shared_.locked(*receiver);
    r.unacknowledged = std::max(0, r.unacknowledged - 1);
    if (const int amount = takeCredit(shared_, receiver, false))
        toCredit_.push_back({std::move(receiver), amount});
}

// Acknowledgements made while the container thread is busy go out in one
// piece of work, with the credit that the released messages grant, so that
// both leave in one write. The acceptances go first, so the broker has them
// before the credit: a subscription never counts more unsettled messages
// than the window.
void Acknowledgements::postAccept() {
    if (acceptPosted_) return;
    acceptPosted_ = true;
    shared_.post([this] {
        std::vector<uint64_t> ids;
        std::vector<Credit> credits;
        {
            MutexLock lock(shared_.mutex);
            ids.swap(toAccept_);
            credits.swap(toCredit_);
            acceptPosted_ = false;
        }
        accept(ids);
        for (const Credit& c : credits) addGrantedCredit(shared_, *c.receiver, c.amount);
    });
}

// The work queue runs in order: once this is done, so is the accept posted before.
void Acknowledgements::waitForAccept() {
    shared_.postAndWait([] {});
}

uint64_t Acknowledgements::remember(const proton::delivery& delivery) {
    const uint64_t id = ++nextDeliveryId_;
    deliveries_.emplace(id, delivery);
    return id;
}

void Acknowledgements::accept(const std::vector<uint64_t>& ids) {
    for (uint64_t id : ids) {
        auto it = deliveries_.find(id);
        if (it == deliveries_.end()) continue;  // from before a reconnect: it comes again
        it->second.accept();
        deliveries_.erase(it);
    }
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
