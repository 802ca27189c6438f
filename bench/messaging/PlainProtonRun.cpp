/*
 * Supplies the Proton handlers with connection options and a topic address, and runs a handler on
 * a container that lives for one call.
 */
#include "PlainProtonRun.h"

#include <proton/container.hpp>

#include "internal/ConnectionSettings.h"

namespace bench {

proton::connection_options plainOptions(const Route& route) {
    auto s = qpid::messaging::internal::parseConnectionSettings(route.url, route.options);
    proton::connection_options o;
    o.user(s.username).password(s.password).sasl_allowed_mechs("PLAIN");
    o.sasl_allow_insecure_mechs(true);
    return o;
}

std::string plainTopicAddress(const Route& route) {
    return "/topic/" + route.topic;
}

void runContainer(proton::messaging_handler& handler) {
    // run blocks and makes the handler's callbacks on this thread, so the caller can read the
    // handler's results once it returns.
    proton::container container(handler);
    container.run();
}

}  // namespace bench
