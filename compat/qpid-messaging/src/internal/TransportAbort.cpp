#include "internal/TransportAbort.h"

#include <proton/connection.h>
#include <proton/transport.h>

namespace qpid {
namespace messaging {
namespace internal {

namespace {

// proton::connection keeps its pn_connection_t as a protected member of its
// base; a pointer to that member, named through a class of our own, reads it.
struct RawConnection : proton::connection {
    using Read = pn_connection_t* (proton::internal::object<pn_connection_t>::*)() const;
    static pn_connection_t* of(const proton::connection& c) {
        const Read read = &RawConnection::pn_object;
        return (c.*read)();
    }
};

}  // namespace

pn_transport_t* currentTransport(const proton::connection& connection) {
    if (!connection) return nullptr;
    return pn_connection_transport(RawConnection::of(connection));
}

void abortTransport(pn_transport_t* transport, const std::string& why) {
    if (!transport) return;
    pn_condition_t* condition = pn_transport_condition(transport);
    if (!pn_condition_is_set(condition)) pn_condition_format(condition, "proton:io", "%s", why.c_str());
    pn_transport_close_tail(transport);
    pn_transport_close_head(transport);
}

bool transportFailing(pn_transport_t* transport) {
    return transport && pn_condition_is_set(pn_transport_condition(transport)) &&
           !pn_transport_closed(transport);
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
