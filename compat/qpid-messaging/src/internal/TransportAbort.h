#pragma once
// Ending a transport that Proton C++ cannot end by itself: a connect to a
// peer that drops every packet waits for the system's TCP time-out (minutes),
// and so does Proton's reconnect, however many other addresses it could try.
//
// Threads: the connection's own context only (its work queue, or a handler).
#include <proton/connection.hpp>

#include <string>

struct pn_transport_t;

namespace qpid {
namespace messaging {
namespace internal {

// The transport of the connection's current attempt, or null between attempts.
pn_transport_t* currentTransport(const proton::connection& connection);

// Closes both ends of the transport with the error why, as a lost transport
// ends: Proton then reconnects, to the next address of the list. Output not
// yet written is dropped.
void abortTransport(pn_transport_t* transport, const std::string& why);

// The transport has failed (its heartbeat found the peer silent, say) but has
// not closed yet: it closes only once its close frame, queued behind all the
// output not yet written, has gone out.
bool transportFailing(pn_transport_t* transport);

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
