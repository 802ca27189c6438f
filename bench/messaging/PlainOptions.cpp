/*
 * Turns the parsed Qpid settings into Proton options, carrying over just the user and password.
 */
#include "PlainOptions.h"

#include "internal/ConnectionSettings.h"

namespace bench {

proton::connection_options plainOptions(const std::string& url, const std::string& options) {
    auto s = qpid::messaging::internal::parseConnectionSettings(url, options);
    proton::connection_options o;
    o.user(s.username).password(s.password).sasl_allowed_mechs("PLAIN");
    // Proton refuses PLAIN on an unencrypted connection unless this is set.
    o.sasl_allow_insecure_mechs(true);
    return o;
}

}  // namespace bench
