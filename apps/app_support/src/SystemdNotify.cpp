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

}  // namespace app
}  // namespace zanthic
