#pragma once
// What receivers and senders of a connection do alike: their names on the
// wire, opening and closing, and what the broker's errors and detaches do to
// them. ReceiverLinks and SenderLinks add what is their own.
//
// Threads: functions marked LOCKS_EXCLUDED take the connection's mutex
// themselves; those marked EXCLUSIVE_LOCKS_REQUIRED need it held; the rest
// run on the container thread without it.
#include <proton/error_condition.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/Address.h"
#include "internal/LinkState.h"
#include "internal/SharedState.h"

namespace qpid {
namespace messaging {
namespace internal {

template <class State>
class LinkTable {
  public:
    using Link = decltype(State::link);  // proton::receiver or proton::sender

    // kind: what a failure of an open link raises; what: "receiver" or "sender", for texts.
    LinkTable(SharedState& shared, ErrorKind kind, const char* what)
        : shared_(shared), kind_(kind), what_(what) {}
    virtual ~LinkTable() = default;
    LinkTable(const LinkTable&) = delete;
    LinkTable& operator=(const LinkTable&) = delete;

    // Callers' side: asks the broker to close the link and waits a while for it.
    void close(const std::shared_ptr<State>& state) LOCKS_EXCLUDED(shared_.mutex);

    // Container thread.
    virtual void attach(const std::shared_ptr<State>& state) = 0;
    // Still detached, so that attaching it again is up to us.
    bool stillDetached(State& state) LOCKS_EXCLUDED(shared_.mutex);
    // The broker's error on a link: a link it refused while opening fails
    // with the reason; an open one is detached, to be attached again, if the
    // connection reconnects (the state is returned), else it fails.
    std::shared_ptr<State> onError(Link& link) LOCKS_EXCLUDED(shared_.mutex);
    // The link closed: its state is closed for good, unless it is detached,
    // to be attached again, or a later attach of it is under way.
    void onClose(Link& link) LOCKS_EXCLUDED(shared_.mutex);
    // RabbitMQ ends a session where it refuses a link: every link on it
    // fails, or with onlyOpening the links still waiting for their attach
    // (the refused ones; the open ones attach again).
    void failOn(const std::shared_ptr<SessionState>& session, const proton::error_condition& error,
                const std::string& why, bool onlyOpening = false) LOCKS_EXCLUDED(shared_.mutex);
    // The open links of a session that the broker ended, detached to attach again.
    std::vector<std::shared_ptr<State>> detachOn(const std::shared_ptr<SessionState>& session)
        LOCKS_EXCLUDED(shared_.mutex);
    // The transport closed: every link is closed and forgets its Proton handles.
    void dropAll() LOCKS_EXCLUDED(shared_.mutex);

  protected:
    // Callers' side: a state for a new link on session, attach posted and answered.
    std::shared_ptr<State> open(const std::shared_ptr<SessionState>& session,
                                const Address& address) EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex);
    // Container thread: names the next attach of state (name, then name.2,
    // name.3, ...) and finds the state by it from now on.
    const std::string& nameAttach(const std::shared_ptr<State>& state);
    State* find(const std::string& linkName);

    virtual void detachLocked(State& state) EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex) = 0;
    // Closed for good: drops the Proton handle and what waits to go out on it.
    virtual void dropLocked(State& state) EXCLUSIVE_LOCKS_REQUIRED(shared_.mutex) = 0;

    SharedState& shared_;
    const ErrorKind kind_;
    const char* const what_;
    std::map<std::string, std::shared_ptr<State>> links_;  // container thread, by link name
};

// An attach's source or target options for terminus.
template <class TerminusOptions>
TerminusOptions terminusOptions(const LinkTerminus& terminus) {
    TerminusOptions options;
    options.address(terminus.address);
    if (!terminus.capabilities.empty())
        options.capabilities(std::vector<proton::symbol>(terminus.capabilities.begin(),
                                                         terminus.capabilities.end()));
    return options;
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
