#pragma once
// The test broker's queues seen and changed through rabbitmqctl, in the
// environment of the directory scripts/broker started the node from
// (ZANTHIC_BROKER_DIR): for tests that must look past a receiver into the
// broker, or see it as a broker without the project's policies.
#include <optional>
#include <string>

namespace broker_queues {

// rabbitmqctl ARGS: its output, or nothing when the node or the tool is not at hand.
std::optional<std::string> brokerCtl(const std::string& args);
// The subscription queue that the broker bound to topic, or empty.
std::string subscriptionOf(const std::string& topic);
// A column of queue's row in list_queues (messages, messages_ready, ...), or -1.
long queueFigure(const std::string& queue, const std::string& column);

// A policy of higher priority than the project's, on one queue alone: it
// keeps the expiry and drops the length bound, for that queue only, so
// tests beside this one see the broker as it was. Cleared when it goes.
class UnboundedQueue {
  public:
    explicit UnboundedQueue(const std::string& queue);
    ~UnboundedQueue();
    UnboundedQueue(const UnboundedQueue&) = delete;
    UnboundedQueue& operator=(const UnboundedQueue&) = delete;
    bool ok() const { return ok_; }  // the policy is set, and the queue has it

  private:
    std::string name_;
    bool ok_ = false;
};

}  // namespace broker_queues
