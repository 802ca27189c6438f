#pragma once
// The senders of a connection: messages on their way, their settlements,
// and the messages that go out again after a reconnect.
//
// Threads: as LinkTable. A message passes from the sending thread to the
// container thread whole, and back as a spare once the broker settled it.
#include <proton/sender.hpp>
#include <proton/tracker.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "internal/LinkTable.h"
#include "qpid/messaging/Message.h"
#include "qpid/messaging/Sender.h"

namespace qpid {
namespace messaging {
namespace internal {

class SenderLinks : public LinkTable<SenderState> {
  public:
    explicit SenderLinks(SharedState& shared) : LinkTable(shared, ErrorKind::Sender, "sender") {}

    // Settled messages a sender keeps for the next sends, and the largest
    // body of one it keeps, so that a burst of huge bodies does not stay allocated.
    static constexpr size_t kSpareMessages = 16;
    static constexpr size_t kSpareBodyLimit = size_t(8) << 20;

    // Callers' side.
    std::shared_ptr<SenderState> open(const std::shared_ptr<SessionState>& session,
                                      const std::string& address) LOCKS_EXCLUDED(shared_.mutex);
    // sync: until the broker settled it as accepted (else SendError).
    void send(const std::shared_ptr<SenderState>& sender, const Message& message, bool sync)
        LOCKS_EXCLUDED(shared_.mutex);
    // Not sync; the settlement is kept for takeSettlements. Returns the send's id.
    uint64_t sendTracked(const std::shared_ptr<SenderState>& sender, const Message& message)
        LOCKS_EXCLUDED(shared_.mutex);
    std::vector<Sender::Settlement> takeSettlements(const std::shared_ptr<SenderState>& sender)
        LOCKS_EXCLUDED(shared_.mutex);
    void setCapacity(const std::shared_ptr<SenderState>& sender, uint32_t messages)
        LOCKS_EXCLUDED(shared_.mutex);
    void setCapacityBytes(const std::shared_ptr<SenderState>& sender, size_t bytes)
        LOCKS_EXCLUDED(shared_.mutex);
    void setMaxAge(const std::shared_ptr<SenderState>& sender, int64_t ms)
        LOCKS_EXCLUDED(shared_.mutex);
    uint32_t capacity(const std::shared_ptr<SenderState>& sender) LOCKS_EXCLUDED(shared_.mutex);
    uint32_t unsettled(const std::shared_ptr<SenderState>& sender) LOCKS_EXCLUDED(shared_.mutex);

    // Container thread.
    void attach(const std::shared_ptr<SenderState>& sender) override;
    void onOpen(proton::sender& link) LOCKS_EXCLUDED(shared_.mutex);
    void onSendable(proton::sender& link);
    // As LinkTable::onError; the link takes no more messages meanwhile.
    std::shared_ptr<SenderState> onError(proton::sender& link) LOCKS_EXCLUDED(shared_.mutex);
    void onSettle(proton::tracker& tracker) LOCKS_EXCLUDED(shared_.mutex);
    // The transport is lost: what no link settled goes out again on the next ones.
    void requeueAll();

  private:
    void detachLocked(SenderState& sender) override EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);
    void dropLocked(SenderState& sender) override EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);
    // Waits for room in the sender's window for a body of bytes and hands the
    // message to the container thread; returns the send's id.
    uint64_t enqueue(const std::shared_ptr<SenderState>& sender,
                     std::shared_ptr<proton::message> outgoing, size_t bytes, bool sync,
                     bool tracked) EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);
    // A spare Proton message, or a new one, filled with message.
    std::shared_ptr<proton::message> filled(SenderState& sender, const Message& message)
        LOCKS_EXCLUDED(shared_.mutex);
    // Puts what waits on the wire while the link has credit; what is older
    // than the sender's age limit by then is dropped instead.
    void pump(SenderState& sender) LOCKS_EXCLUDED(shared_.mutex);
    // Settles a message that is not sent at all as expired.
    void expire(SenderState& sender, SenderState::Entry& entry) LOCKS_EXCLUDED(shared_.mutex);
    // What the old link did not settle goes first on the next one.
    static void requeue(SenderState& sender);
    // Raises if a send on sender cannot go on.
    void throwIfCannotSend(SenderState& sender) EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);

    uint64_t nextSendId_ GUARDED_BY(shared_.mutex) = 0;
};

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
