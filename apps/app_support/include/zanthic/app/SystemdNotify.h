#pragma once
// Tells systemd how a host started as a Type=notify service is doing: ready
// once it waits for START (or runs), stopping once a stop is under way. When
// systemd did not start the program (NOTIFY_SOCKET unset) these do nothing.
#include <string>

namespace zanthic {
namespace app {

// READY=1 with status as the unit's status text.
void notifySystemdReady(const std::string& program, const std::string& status);

// STOPPING=1.
void notifySystemdStopping(const std::string& program);

}  // namespace app
}  // namespace zanthic
