#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qpid/messaging/Message.h"

namespace qpid {
namespace messaging {

namespace internal {
class SenderImpl;
}

// A handle on one sending link. Default-constructed handles are null.
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<internal::SenderImpl> impl) : impl_(std::move(impl)) {}

    // sync: return once the broker accepted the message (SendError otherwise).
    // Not sync: returns once the message is on its way; blocks while the
    // broker gives no credit, so nothing buffers without limit.
    void send(const Message& message, bool sync = false);

    // The broker's settlement of a message sent with sendTracked.
    struct Settlement {
        uint64_t number;      // as sendTracked returned it
        bool accepted;        // else refusal says why
        std::string refusal;  // "the broker rejected the message sent to ..."
        int64_t settledAtMs;  // when it came, in milliseconds since the epoch
        // Not sent at all: older than setMaxAge when it was to go out (not accepted).
        bool expired = false;
    };
    // As send without sync, and the broker's settlement is kept for
    // takeSettlements. Returns the send's number, larger than any before it.
    uint64_t sendTracked(const Message& message);
    // The settlements of tracked sends since the last call, in the order they
    // came (the broker may settle a later message before an earlier one).
    std::vector<Settlement> takeSettlements();

    // The most messages, and body bytes, this sender keeps unsettled (waiting
    // for credit, on the wire or waiting for the broker's settlement) before
    // a send blocks: 16 messages and no byte bound unless set. A message
    // larger than the byte bound still goes once nothing else is unsettled.
    void setCapacity(uint32_t messages);
    uint32_t getCapacity();
    void setCapacityBytes(size_t bytes);  // 0: no byte bound
    // A message older than ms (by its creation-time, else by its send) when
    // it is to go on the wire, the first time or again after a reconnect, is
    // dropped instead: a sync send fails, a tracked one settles as expired.
    // 0 (the default): messages never expire.
    void setMaxAge(int64_t ms);
    // Messages sent and not yet settled by the broker.
    uint32_t getUnsettled();

    std::string getName() const;
    void close();

    bool isNull() const { return !impl_; }
    explicit operator bool() const { return static_cast<bool>(impl_); }
    bool operator!() const { return !impl_; }

  private:
    std::shared_ptr<internal::SenderImpl> impl_;
};

}  // namespace messaging
}  // namespace qpid
