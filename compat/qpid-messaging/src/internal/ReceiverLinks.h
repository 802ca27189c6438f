#pragma once
// The receivers of a connection: credit, prefetch, and the messages that
// arrived for callers to fetch.
//
// Threads: as LinkTable. Messages pass between the container thread and a
// fetching thread whole, under the connection's mutex.
#include <proton/delivery.hpp>
#include <proton/message.hpp>
#include <proton/receiver.hpp>

#include <memory>
#include <string>

#include "internal/Acknowledgements.h"
#include "internal/LinkTable.h"
#include "qpid/messaging/Duration.h"
#include "qpid/messaging/Message.h"

namespace qpid {
namespace messaging {
namespace internal {

// Grants receiver the credit that creditToGrant says, if its link is open;
// fetching: a fetch waits for a message.
void grantCredit(SharedState& shared, const std::shared_ptr<ReceiverState>& receiver, bool fetching)
    EXCLUSIVE_LOCKS_REQUIRED(shared.mutex);
// The same credit, counted as out, for the caller to add to the link in work
// of its own (addGrantedCredit); 0 for none.
int takeCredit(SharedState& shared, const std::shared_ptr<ReceiverState>& receiver, bool fetching)
    EXCLUSIVE_LOCKS_REQUIRED(shared.mutex);
// Container thread: adds to the link the credit that takeCredit granted, so
// that the broker has it whatever Proton counts the link holds, and counts
// the credit out again from the link.
void addGrantedCredit(SharedState& shared, ReceiverState& receiver, int granted)
    LOCKS_EXCLUDED(shared.mutex);

class ReceiverLinks : public LinkTable<ReceiverState> {
  public:
    ReceiverLinks(SharedState& shared, Acknowledgements& acknowledgements)
        : LinkTable(shared, ErrorKind::Receiver, "receiver"), acknowledgements_(acknowledgements) {}

    // Messages a topic receiver fetches ahead unless told otherwise: enough
    // that a receiver draining hundreds of small bodies a second is not held
    // to one credit round trip per few messages when the machine is busy.
    static constexpr int kTopicPrefetch = 16;
    // Used messages a receiver keeps for the next ones, and the largest body
    // of one it keeps, so that a burst of huge bodies does not stay allocated.
    static constexpr size_t kSpareMessages = 16;
    static constexpr size_t kSpareBodyLimit = size_t(8) << 20;

    // Callers' side.
    std::shared_ptr<ReceiverState> open(const std::shared_ptr<SessionState>& session,
                                        const std::string& address) LOCKS_EXCLUDED(shared_.mutex);
    // core: what the fetched message's acknowledgement goes back to.
    bool fetch(const std::weak_ptr<ConnectionCore>& core,
               const std::shared_ptr<ReceiverState>& receiver, Message& message, Duration timeout)
        LOCKS_EXCLUDED(shared_.mutex);
    // The session's first receiver with a message waiting, or null after the time-out.
    std::shared_ptr<ReceiverState> next(const std::shared_ptr<SessionState>& session,
                                        Duration timeout) LOCKS_EXCLUDED(shared_.mutex);
    void setCapacity(const std::shared_ptr<ReceiverState>& receiver, int capacity)
        LOCKS_EXCLUDED(shared_.mutex);
    int capacity(const std::shared_ptr<ReceiverState>& receiver) LOCKS_EXCLUDED(shared_.mutex);
    int available(const std::shared_ptr<ReceiverState>& receiver) LOCKS_EXCLUDED(shared_.mutex);

    // Container thread.
    void attach(const std::shared_ptr<ReceiverState>& receiver) override;
    void onOpen(proton::receiver& link) LOCKS_EXCLUDED(shared_.mutex);
    void onMessage(proton::delivery& delivery, proton::message& message)
        LOCKS_EXCLUDED(shared_.mutex);

  private:
    void detachLocked(ReceiverState& receiver) override EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);
    void dropLocked(ReceiverState& receiver) override EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);

    Acknowledgements& acknowledgements_;
};

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
