#pragma once
// One broker connection with one session, and the receivers, senders and
// drains made from it. A stream and everything made from it are used by one
// thread at a time.
//
// Exception boundary: connect turns every failure into false and writes nothing.
#include <cstdint>
#include <memory>
#include <string>

#include "qpid/messaging/Connection.h"
#include "qpid/messaging/Message.h"
#include "qpid/messaging/Receiver.h"
#include "qpid/messaging/Sender.h"
#include "qpid/messaging/Session.h"

namespace zanthic {

class AQDrain;

struct AQReceiver {
    qpid::messaging::Session* session;
    qpid::messaging::Receiver receiver;
    qpid::messaging::Message message;
    bool acknowledgeMessages;
};

struct AQSender {
    qpid::messaging::Sender sender;
};

class AQStream {
  public:
    static constexpr unsigned kBufferSize = 1024;  // texts keep at most 1023 characters

    AQStream(const char* brokerAddress, const char* connectionOptions);
    ~AQStream();
    AQStream(const AQStream&) = delete;
    AQStream& operator=(const AQStream&) = delete;

    char* getBrokerAddress();
    void setBrokerAddress(const char* address);
    char* getConnectionOptions();
    void setConnectionOptions(const char* options);

    bool connect();
    void disconnect();
    // Whether the connection is open, or being restored after a drop.
    bool isConnected() const;
    // Whether the connection is open now: false during an outage, also while
    // a reconnect may still restore it.
    bool isUp() const;
    // Times the connection came back by itself after a drop.
    uint64_t reconnects() const;
    // The user the stream logs in as, from its connection options; empty
    // before connect or without a username.
    std::string loginUser() const;
    // Why the broker refused one of the stream's links for good (its access
    // rules), or empty. Never holds the password.
    std::string refusal() const;
    // Why the last connect failed (a wrong login, no broker, options that do
    // not parse), or empty. Never holds the password.
    const std::string& getConnectError() const { return connectError; }

    // Throw qpid::messaging::MessagingException when the stream is not connected.
    AQReceiver* createReceiver(const char* address);
    AQSender* createSender(const char* address);
    AQDrain* createDrain(const char* address);

  private:
    std::string brokerAddress;
    std::string connectionOptions;
    std::unique_ptr<qpid::messaging::Connection> connection;
    qpid::messaging::Session session;
    std::string connectError;
};

}  // namespace zanthic
