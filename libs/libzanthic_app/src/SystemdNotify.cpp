#include "zanthic/app/SystemdNotify.h"

#include <systemd/sd-daemon.h>

#include <cstring>
#include <iostream>

namespace zanthic {
namespace app {
namespace {

// sd_notify returns 0 when NOTIFY_SOCKET is unset, and a negative errno when
// the message could not be sent; a host goes on either way.
void notify(const std::string& program, const std::string& state) {
    const int result = sd_notify(0, state.c_str());
    if (result < 0)
        std::cout << program << ": cannot notify systemd (" << state.substr(0, state.find('\n'))
                  << "): " << std::strerror(-result) << std::endl;
}

}  // namespace

void notifySystemdReady(const std::string& program, const std::string& status) {
    notify(program, "READY=1\nSTATUS=" + status);
}

void notifySystemdStopping(const std::string& program) { notify(program, "STOPPING=1"); }

void notifySystemdStatus(const std::string& program, const std::string& status) {
    notify(program, "STATUS=" + status);
}

SystemdWatchdog::SystemdWatchdog(std::string program) : program_(std::move(program)) {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        interval_ = std::chrono::microseconds(usec / 4);
}

void SystemdWatchdog::alive() {
    if (!enabled()) return;
    const auto now = std::chrono::steady_clock::now();
    if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < interval_) return;
    last_ = now;
    notify(program_, "WATCHDOG=1");
}

}  // namespace app
}  // namespace zanthic
