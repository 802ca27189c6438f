#pragma once
// One client connection while GuardedHttpServer holds it: what was read of
// its request, its deadline, and whose it is.
#include <chrono>
#include <cstddef>
#include <string>

#include "zanthic/app/UniqueFd.h"

namespace zanthic {
namespace app {

struct HttpConnection {
    using Clock = std::chrono::steady_clock;

    UniqueFd fd;
    std::string input;           // read and not yet used
    Clock::time_point since;     // when it came to wait (the oldest goes first)
    Clock::time_point deadline;  // for its head, or its idle time-out
    bool idle = false;           // between requests, nothing read yet
    size_t requests = 0;
    std::string peer;            // the client's address, without its port
    size_t requestBytes = 0;     // head and body of the request read, once its head came

    // The whole request, head and body, has come.
    bool complete() const { return requestBytes > 0 && input.size() >= requestBytes; }
};

// A last word to a connection that is being closed (what fits at once, no
// wait), then its close.
void closeWith(HttpConnection& connection, const std::string& text = std::string());

}  // namespace app
}  // namespace zanthic
