#pragma once
// The client-facing limits of an HTTP server (HttpLimits.h) as flags, each
// name after a prefix of the server's own: --PREFIX-header-timeout MS,
// --PREFIX-header-bytes N, --PREFIX-waiting N, --PREFIX-waiting-per-address N,
// --PREFIX-idle-timeout MS and
// --PREFIX-unsent-bytes N, checked against ranges a server can work in.
#include <string>

#include "zanthic/app/HttpLimits.h"
#include "zanthic/app/Options.h"

namespace zanthic {
namespace app {

struct HttpLimitSettings {
    // The flags start with "--" + prefix + "-"; defaults are those of defaults.
    HttpLimitSettings(std::string prefix, const HttpLimits& defaults);

    void addTo(Options& options);
    // After the parse: the first flag out of its range, as a sentence, or none.
    Problem problem() const;
    // The limits with the flags' values in.
    HttpLimits applyTo(HttpLimits limits) const;

    std::string prefix;
    int headerTimeoutMs;
    int headerBytes;
    int waiting;
    int waitingPerAddress;
    int idleTimeoutMs;
    int unsentBytes;
};

}  // namespace app
}  // namespace zanthic
