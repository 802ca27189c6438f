#pragma once
// The deliveries a connection received and has not yet settled, and the
// application's acknowledgements of them, which accept them at the broker.
//
// Threads: acknowledge* take the connection's mutex; remember, forgetAll
// and accept run on the container thread without it.
#include <proton/delivery.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "internal/LinkState.h"
#include "internal/SharedState.h"

namespace qpid {
namespace messaging {
namespace internal {

class Acknowledgements {
  public:
    explicit Acknowledgements(SharedState& shared) : shared_(shared) {}
    Acknowledgements(const Acknowledgements&) = delete;
    Acknowledgements& operator=(const Acknowledgements&) = delete;

    // Callers' side: everything fetched on the session so far, or the one
    // delivery id. sync waits until the container thread has accepted them.
    void acknowledgeAll(const std::shared_ptr<SessionState>& session, bool sync)
        LOCKS_EXCLUDED(shared_.mutex);
    void acknowledgeOne(const std::shared_ptr<SessionState>& session, uint64_t id, bool sync)
        LOCKS_EXCLUDED(shared_.mutex);

    // Container thread: the id a fetched message is acknowledged by.
    uint64_t remember(const proton::delivery& delivery);
    // The transport is lost: its deliveries cannot be settled any more, and
    // the broker sends the unsettled ones again.
    void forgetAll() { deliveries_.clear(); }

  private:
    // An acknowledged message leaves its receiver's window, which opens again.
    void released(const SessionState::Fetched& fetched) EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);
    void postAccept() EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);
    void waitForAccept() EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);
    void accept(const std::vector<uint64_t>& ids);  // container thread

    struct Credit {
        std::shared_ptr<ReceiverState> receiver;
        int amount;
    };

    SharedState& shared_;
    std::vector<uint64_t> toAccept_ GUARDED_BY(shared_.mutex);  // not yet handed over
    std::vector<Credit> toCredit_ GUARDED_BY(shared_.mutex);    // granted with them
    bool acceptPosted_ GUARDED_BY(shared_.mutex) = false;
    std::map<uint64_t, proton::delivery> deliveries_;  // container thread: unsettled, by id
    uint64_t nextDeliveryId_ = 0;                      // container thread
};

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
