#pragma once
// Tells systemd how a host started as a Type=notify service is doing: ready
// once it waits for START (or runs), stopping once a stop is under way. When
// systemd did not start the program (NOTIFY_SOCKET unset) these do nothing.
//
// Threads: any thread may call them.
// Exception boundary: none is thrown; a message that cannot be sent is a line
// "<program>: cannot notify systemd (...)" on standard output, and the host goes on.
#include <string>

namespace zanthic {
namespace app {

// READY=1 with status as the unit's status text.
void notifySystemdReady(const std::string& program, const std::string& status);

// STOPPING=1.
void notifySystemdStopping(const std::string& program);

}  // namespace app
}  // namespace zanthic
