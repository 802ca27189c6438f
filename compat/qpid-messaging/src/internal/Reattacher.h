#pragma once
// Sessions and links the broker ended on a connection that reconnects (as
// RabbitMQ does when it shuts down), begun and attached again once the
// connection is (back) up.
//
// Threads: container thread only; reattach takes the connection's mutex
// (through the link tables) to see which links are still detached.
#include <proton/connection.hpp>
#include <proton/session.hpp>

#include <map>
#include <memory>
#include <vector>

#include "internal/LinkState.h"
#include "internal/ReceiverLinks.h"
#include "internal/SenderLinks.h"

namespace qpid {
namespace messaging {
namespace internal {

class Reattacher {
  public:
    void sessionEnded(std::shared_ptr<SessionState> session);
    void detached(std::shared_ptr<ReceiverState> receiver);
    void detached(std::shared_ptr<SenderState> sender);

    // Begins the ended sessions again on connection, recording them in
    // sessions, and attaches the links whose sessions are back; the others
    // wait for the next call.
    void reattach(proton::connection& connection,
                  std::map<proton::session, std::shared_ptr<SessionState>>& sessions,
                  ReceiverLinks& receivers, SenderLinks& senders);

  private:
    template <class State>
    static void reattachLinks(std::vector<std::shared_ptr<State>>& detached,
                              LinkTable<State>& links);

    std::vector<std::shared_ptr<SessionState>> sessions_;
    std::vector<std::shared_ptr<ReceiverState>> receivers_;
    std::vector<std::shared_ptr<SenderState>> senders_;
};

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
