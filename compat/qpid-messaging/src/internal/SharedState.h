#pragma once
// What callers' threads and the container thread share about one connection,
// and the one mutex that guards it.
//
// Threads: every field marked GUARDED_BY, and the Guarded part of every
// session and link state (through locked), is read and written with mutex
// held; callers wait on changed, which the container thread signals after
// every change it makes.
#include <proton/work_queue.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "internal/ConnectionSettings.h"
#include "internal/Failure.h"
#include "internal/LinkState.h"
#include "internal/Mutex.h"

namespace qpid {
namespace messaging {
namespace internal {

// How long a session or link may take to be answered before we give up on it.
constexpr std::chrono::seconds kAttachTimeout(30);
constexpr std::chrono::seconds kCloseTimeout(10);

class SharedState {
  public:
    enum class State { Idle, Opening, Open, Reconnecting, Closing, Closed, Failed };

    explicit SharedState(ConnectionSettings connectionSettings)
        : settings(std::move(connectionSettings)) {}

    const ConnectionSettings settings;
    Mutex mutex;
    CondVar changed;
    State state GUARDED_BY(mutex) = State::Idle;
    Failure failure GUARDED_BY(mutex);
    bool transportClosed GUARDED_BY(mutex) = true;
    proton::work_queue* workQueue GUARDED_BY(mutex) = nullptr;  // while the connection is up
    bool rabbitMq GUARDED_BY(mutex) = false;

    // The shared part of a session or link state.
    template <class S>
    typename S::Guarded& locked(S& s) EXCLUSIVE_LOCKS_REQUIRED(mutex) {
        return s.guarded_;
    }

    // Hands work to the container thread; TransportFailure if the connection is not up.
    void post(std::function<void()> work) EXCLUSIVE_LOCKS_REQUIRED(mutex);
    // Posts work and waits until the container thread has done it.
    void postAndWait(std::function<void()> work) EXCLUSIVE_LOCKS_REQUIRED(mutex);
    // Raises what a call on a failed, closed or unopened connection raises.
    void throwIfDead() const EXCLUSIVE_LOCKS_REQUIRED(mutex);
    // Failed or closed: nothing waited for comes any more.
    bool over() const EXCLUSIVE_LOCKS_REQUIRED(mutex) {
        return state == State::Failed || state == State::Closed;
    }
    // Waits until the broker answered the attach of link, raising its refusal.
    void waitForAttach(const LinkState::Guarded& link, const std::string& what)
        EXCLUSIVE_LOCKS_REQUIRED(mutex);
    // A name for a new link, distinct among the links of this connection.
    std::string nextName(const std::string& stem) EXCLUSIVE_LOCKS_REQUIRED(mutex);

    // Drops the password from texts of the peer; needs no lock.
    std::string scrub(std::string text) const;

  private:
    uint64_t nextName_ GUARDED_BY(mutex) = 0;
};

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
