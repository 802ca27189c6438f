#pragma once
// One message as a recording keeps it: where and when it arrived, its AMQP
// properties and its body. Absent ids are empty, an absent creation-time 0,
// as qpid::messaging::Message has them.
#include <cstdint>
#include <string>

#include "qpid/messaging/Message.h"

namespace zanthic {
namespace tools {

struct RecordedMessage {
    std::string address;  // as subscribed, options included
    int64_t arrivalTime = 0;  // ms since the Unix epoch
    std::string messageId;
    std::string correlationId;
    int64_t creationTime = 0;  // ms since the Unix epoch, 0 when none
    std::string contentType;
    std::string body;
};

RecordedMessage recordedFrom(const qpid::messaging::Message& message, const std::string& address,
                             int64_t arrivalTime);
// The message to publish again: properties and body as recorded.
qpid::messaging::Message messageFrom(const RecordedMessage& recorded);

}  // namespace tools
}  // namespace zanthic
