/*
 * Reads a process's CPU time from /proc, starting from a pid file. The factory hands out an object
 * only after the pid, the process name and one trial reading have all passed. Callers then take
 * the difference of two readings.
 */
#include "BrokerCpu.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

std::optional<BrokerCpu> BrokerCpu::fromPidFile(const std::string& pidFile, std::string& why) {
    std::ifstream in(pidFile);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) {
        why = "no broker pid in " + pidFile;
        return std::nullopt;
    }
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // A stale pid file may name a pid that the system has since given to another program.
    if (!std::getline(comm, name) || name != "beam.smp") {
        why = "process " + std::to_string(pid) + " from " + pidFile + " is no running beam.smp";
        return std::nullopt;
    }
    BrokerCpu cpu(pid);
    if (cpu.seconds() < 0) {
        why = "cannot read /proc/" + std::to_string(pid) + "/stat";
        return std::nullopt;
    }
    return cpu;
}

double BrokerCpu::seconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The command name, field 2, is in parentheses and may hold spaces.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // Skips the parenthesis and the space after it, so the first word read is field 3.
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) fields >> skip;  // state .. cmajflt
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    // The fields count clock ticks: 250 ticks at 100 a second are 2.5 seconds.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string defaultBrokerPidFile() {
    const char* dir = std::getenv("ZANTHIC_BROKER_DIR");
    return std::string(dir && *dir ? dir : ".zanthic/broker") + "/rabbitmq.pid";
}

}  // namespace bench
