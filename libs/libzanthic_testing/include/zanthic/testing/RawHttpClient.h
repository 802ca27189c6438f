#pragma once
// Raw connections to our HTTP servers over loopback, for tests that speak
// HTTP badly on purpose: heads in parts, bodies that never come.
#include <chrono>
#include <string>

namespace zanthic {
namespace testing {

// A non-blocking socket connecting to 127.0.0.1:port from the loopback
// address from (any when null). With wait, returns once it is connected (or
// after 2 s); without, at once, the connection perhaps still on its way.
int connectLoopback(int port, const char* from = nullptr, bool wait = false);

// What comes on fd until the peer closes, or nothing comes for wait.
std::string readUntilClosed(int fd, std::chrono::milliseconds wait);

}  // namespace testing
}  // namespace zanthic
