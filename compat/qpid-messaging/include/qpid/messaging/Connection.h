#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "qpid/messaging/Session.h"

namespace qpid {
namespace messaging {

namespace internal {
class ConnectionImpl;
}

// A connection to an AMQP 1.0 broker. url is host:port; options is the Qpid
// map text, e.g. {username: u, password: p, reconnect: true}.
class Connection {
  public:
    Connection();
    // Throws InvalidOptionString for options that do not parse or name an unknown key.
    Connection(const std::string& url, const std::string& options = std::string());
    ~Connection();
    Connection(const Connection&) = default;
    Connection& operator=(const Connection&) = default;

    void open();
    bool isOpen() const;
    // Open now: false from the moment a connection is lost until a reconnect
    // has opened it again (isOpen stays true meanwhile). Not in the Qpid API:
    // for the programs' metrics.
    bool isUp() const;
    // Times the connection came back by itself after an outage (reconnect:
    // true), since it was made. Not in the Qpid API: for the programs' metrics.
    uint64_t reconnects() const;
    // The username the connection logs in with (empty for none).
    std::string getAuthenticatedUsername() const;
    // Why the broker refused a link of this connection (an access rule: not
    // this user's queue or topic), the first time it did; empty before. Such
    // links fail for good, reconnect or not. Not in the Qpid API.
    std::string refusal() const;
    void close();
    Session createSession(const std::string& name = std::string());

    bool isNull() const { return !impl_; }

  private:
    std::shared_ptr<internal::ConnectionImpl> impl_;
};

}  // namespace messaging
}  // namespace qpid
