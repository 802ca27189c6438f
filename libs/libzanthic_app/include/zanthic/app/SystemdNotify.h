#pragma once
// Tells systemd how a host started as a Type=notify service is doing: ready
// once it waits for START (or runs), its status as it changes, stopping once a
// stop is under way, and that it is alive to a unit with WatchdogSec. When
// systemd did not start the program (NOTIFY_SOCKET unset) these do nothing.
//
// Threads: any thread may call them.
// Exception boundary: none is thrown; a message that cannot be sent is a line
// "<program>: cannot notify systemd (...)" on standard output, and the host goes on.
#include <chrono>
#include <cstdint>
#include <string>

namespace zanthic {
namespace app {

// READY=1 with status as the unit's status text.
void notifySystemdReady(const std::string& program, const std::string& status);

// STOPPING=1.
void notifySystemdStopping(const std::string& program);

// STATUS=status alone.
void notifySystemdStatus(const std::string& program, const std::string& status);

// WATCHDOG=1 for a unit with WatchdogSec (systemd sets WATCHDOG_USEC), sent
// at most every quarter of the watchdog's time; nothing without one.
// Threads: one thread at a time.
class SystemdWatchdog {
  public:
    explicit SystemdWatchdog(std::string program);
    bool enabled() const { return interval_.count() > 0; }
    // Says the program is alive, unless it did so less than a quarter of the
    // watchdog's time ago.
    void alive();

  private:
    std::string program_;
    std::chrono::microseconds interval_{0};
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace app
}  // namespace zanthic
