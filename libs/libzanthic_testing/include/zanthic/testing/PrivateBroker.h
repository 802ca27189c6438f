#pragma once
// A broker node of the test's own, started with scripts/broker in a temporary
// directory on a free port, and always stopped when the object goes.
#include <string>

namespace zanthic {
namespace testing {

class PrivateBroker {
  public:
    PrivateBroker();
    ~PrivateBroker();
    PrivateBroker(const PrivateBroker&) = delete;
    PrivateBroker& operator=(const PrivateBroker&) = delete;

    bool start();  // false when the node did not come up (the log says why)
    bool stop();

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string options() const;  // the node's own connection options
    const std::string& log() const { return log_; }

  private:
    bool run(const std::string& command);

    std::string script_;
    std::string dir_;
    int port_ = 0;
    std::string log_;
};

}  // namespace testing
}  // namespace zanthic
