#pragma once
// The CPU time of the broker's node: user and system time of its beam.smp
// process, read from /proc/PID/stat. The pid comes from the pid file that
// scripts/broker keeps in the node's folder.
#include <optional>
#include <string>

namespace bench {

class BrokerCpu {
  public:
    // Empty, with why, when the file names no running beam.smp.
    static std::optional<BrokerCpu> fromPidFile(const std::string& pidFile, std::string& why);
    // Seconds of CPU the node has used so far; negative when it can no longer be read.
    double seconds() const;
    long pid() const { return pid_; }

  private:
    explicit BrokerCpu(long pid) : pid_(pid) {}
    long pid_;
};

// $ZANTHIC_BROKER_DIR/rabbitmq.pid, or the default folder's under the current directory.
std::string defaultBrokerPidFile();

}  // namespace bench
