#pragma once
// What the public handles (Connection, Session, Receiver, Sender) point at.
#include <memory>
#include <string>

#include "internal/ConnectionCore.h"
#include "qpid/messaging/exceptions.h"

namespace qpid {
namespace messaging {
namespace internal {

class ConnectionImpl {
  public:
    static constexpr const char* kKind = "connection";
    explicit ConnectionImpl(ConnectionSettings settings)
        : username(settings.username),
          core(std::make_shared<ConnectionCore>(std::move(settings))) {}
    ~ConnectionImpl() {
        try {
            core->close();
        } catch (...) {  // a destructor must not throw
        }
    }
    const std::string username;
    std::shared_ptr<ConnectionCore> core;
};

class SessionImpl {
  public:
    static constexpr const char* kKind = "session";
    std::shared_ptr<ConnectionCore> core;
    std::shared_ptr<SessionState> state;
};

class ReceiverImpl {
  public:
    static constexpr const char* kKind = "receiver";
    std::shared_ptr<ConnectionCore> core;
    std::shared_ptr<ReceiverState> state;
};

class SenderImpl {
  public:
    static constexpr const char* kKind = "sender";
    std::shared_ptr<ConnectionCore> core;
    std::shared_ptr<SenderState> state;
};

// What a handle points at; MessagingException for a handle made empty.
template <class Impl>
Impl& checked(const std::shared_ptr<Impl>& impl) {
    if (!impl) throw MessagingException(std::string("null ") + Impl::kKind);
    return *impl;
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
