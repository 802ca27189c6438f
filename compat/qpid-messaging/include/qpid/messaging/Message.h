#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qpid/messaging/Duration.h"

namespace qpid {
namespace messaging {

namespace internal {
struct DeliveryRecord;  // which delivery of which receiver a fetched message is
}

// A message: content bytes, a content type and the AMQP properties message-id,
// correlation-id and creation-time. Copies share nothing but the record of the
// delivery they came from, which acknowledge(Message&) uses.
class Message {
  public:
    Message(const std::string& content = std::string());
    Message(const char* bytes, size_t count);

    void setContent(const std::string& content);
    void setContent(const char* bytes, size_t count);
    std::string getContent() const { return content_; }
    const char* getContentPtr() const { return content_.data(); }
    size_t getContentSize() const { return content_.size(); }

    void setContentType(const std::string& type) { contentType_ = type; }
    const std::string& getContentType() const { return contentType_; }

    // Empty when the message carries none. Received ids that are not strings
    // (numbers, UUIDs, binary) come as their text.
    void setMessageId(const std::string& id) { messageId_ = id; }
    const std::string& getMessageId() const { return messageId_; }
    void setCorrelationId(const std::string& id) { correlationId_ = id; }
    const std::string& getCorrelationId() const { return correlationId_; }
    // The user who sent the message; a broker that checks it (RabbitMQ,
    // qpidd) refuses one that names another user than the sender's login.
    void setUserId(const std::string& user) { userId_ = user; }
    const std::string& getUserId() const { return userId_; }
    // Milliseconds since the Unix epoch; 0 when the message carries none.
    void setCreationTime(int64_t millisSinceEpoch) { creationTime_ = millisSinceEpoch; }
    int64_t getCreationTime() const { return creationTime_; }
    // How long the message may wait for a receiver before the broker drops
    // it; 0 (the default) for as long as it takes.
    void setTtl(Duration ttl) { ttl_ = ttl; }
    Duration getTtl() const { return ttl_; }

    // Whether the content came as bytes (a data section, or an amqp-value
    // holding binary), as records do; false for an amqp-value string or
    // another kind of value, whose content is only its text, if any.
    bool isBinaryContent() const { return binaryContent_; }
    void setBinaryContent(bool binary) { binaryContent_ = binary; }

    // Used by the messaging layer only.
    std::string& contentBuffer() { return content_; }
    const std::shared_ptr<internal::DeliveryRecord>& delivery() const { return delivery_; }
    void setDelivery(std::shared_ptr<internal::DeliveryRecord> delivery) {
        delivery_ = std::move(delivery);
    }

  private:
    std::string content_;
    std::string contentType_;
    std::string messageId_;
    std::string correlationId_;
    std::string userId_;
    int64_t creationTime_ = 0;
    Duration ttl_{0};
    bool binaryContent_ = true;
    std::shared_ptr<internal::DeliveryRecord> delivery_;
};

}  // namespace messaging
}  // namespace qpid
