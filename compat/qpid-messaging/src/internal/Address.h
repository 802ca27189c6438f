#pragma once
// Qpid address strings, "name; {create: always, node: {type: topic}}", and
// what they become on an AMQP 1.0 link.
#include <string>
#include <vector>

#include "internal/ConnectionSettings.h"

namespace qpid {
namespace messaging {
namespace internal {

struct Address {
    enum class NodeType { Unspecified, Topic, Queue };
    std::string name;
    NodeType type = NodeType::Unspecified;
    bool create = true;  // create: always (or sender/receiver for that side)
};

// Throws MalformedAddress. forSender picks the side that create: sender|receiver names.
Address parseAddress(const std::string& text, bool forSender);

struct LinkTerminus {
    std::string address;
    std::vector<std::string> capabilities;
};

// RabbitMQ: /topic/NAME, /queue/NAME (/amq/queue/NAME when the queue must
// exist, or when declareQueues is false: RabbitMQ refuses to declare again a
// queue made with other properties, such as a quorum queue); other brokers:
// NAME with a topic or queue capability. A name that starts with '/' is
// already a broker address and passes unchanged.
LinkTerminus mapAddress(const Address& address, bool rabbitMq, bool declareQueues = true);

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
