#pragma once
#include <memory>
#include <string>

#include "qpid/messaging/Duration.h"
#include "qpid/messaging/Message.h"
#include "qpid/messaging/Receiver.h"
#include "qpid/messaging/Sender.h"

namespace qpid {
namespace messaging {

namespace internal {
class SessionImpl;
}

// A handle on one session. Default-constructed handles are null.
class Session {
  public:
    Session() = default;
    explicit Session(std::shared_ptr<internal::SessionImpl> impl) : impl_(std::move(impl)) {}

    Receiver createReceiver(const std::string& address);
    Sender createSender(const std::string& address);

    // Waits up to the time-out for a message on any receiver of this session
    // and sets receiver to the one it arrived on (the first opened, when
    // several have one); false when none came.
    // Receivers with capacity 0 take part only while a fetch of theirs waits.
    bool nextReceiver(Receiver& receiver, Duration timeout = Duration::FOREVER);
    // Throws NoMessageAvailable when none came within the time-out.
    Receiver nextReceiver(Duration timeout = Duration::FOREVER);

    // Accepts everything received on this session so far.
    void acknowledge(bool sync = false);
    // Accepts that one message.
    void acknowledge(Message& message, bool sync = false);

    void close();

    bool isNull() const { return !impl_; }
    explicit operator bool() const { return static_cast<bool>(impl_); }
    bool operator!() const { return !impl_; }

  private:
    std::shared_ptr<internal::SessionImpl> impl_;
};

}  // namespace messaging
}  // namespace qpid
