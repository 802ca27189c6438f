#pragma once
// What is wrong with a setting or an input, or nothing. A check returns one;
// its caller decides what to do with it (a program's main passes the message
// to Options::usageError, a service logs it). Reads
//     if (const Problem problem = cameraConfigProblem(config)) say(problem.message());
// An empty message is no problem, so a check may build its answer from text.
#include <string>
#include <utility>

namespace zanthic {
namespace common {

class [[nodiscard]] Problem {
  public:
    Problem() = default;  // nothing wrong
    explicit Problem(std::string message) : message_(std::move(message)) {}

    // True when something is wrong.
    explicit operator bool() const { return !message_.empty(); }
    bool ok() const { return message_.empty(); }

    // One line saying what is wrong; empty when nothing is.
    const std::string& message() const { return message_; }

  private:
    std::string message_;
};

}  // namespace common
}  // namespace zanthic
