#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "qpid/messaging/Duration.h"
#include "qpid/messaging/Message.h"

namespace qpid {
namespace messaging {

namespace internal {
class ReceiverImpl;
}

// A handle on one receiving link. Default-constructed handles are null.
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<internal::ReceiverImpl> impl) : impl_(std::move(impl)) {}

    // Waits up to the time-out; false when nothing came. A message that arrives
    // after the time-out is kept for the next fetch.
    bool fetch(Message& message, Duration timeout = Duration::FOREVER);
    // Throws NoMessageAvailable when nothing came within the time-out.
    Message fetch(Duration timeout = Duration::FOREVER);

    // How many messages the receiver fetches ahead of the application. 0 (the
    // default for queues): one credit per waiting fetch. Topic receivers
    // start at a small window; their subscription is theirs alone.
    void setCapacity(uint32_t capacity);
    uint32_t getCapacity() const;
    // Messages that have arrived and wait for a fetch: a fetch with
    // Duration::IMMEDIATE returns each of them without waiting.
    uint32_t getAvailable() const;

    std::string getName() const;
    void close();

    bool isNull() const { return !impl_; }
    explicit operator bool() const { return static_cast<bool>(impl_); }
    bool operator!() const { return !impl_; }

  private:
    std::shared_ptr<internal::ReceiverImpl> impl_;
};

}  // namespace messaging
}  // namespace qpid
