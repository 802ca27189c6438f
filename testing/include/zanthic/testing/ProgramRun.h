#pragma once
// One program run as a child process with standard input from /dev/null and
// standard output and error in a file, for tests that drive our hosts. A child
// still running at the end is killed.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zanthic {
namespace testing {

// This process's environment, without the variables named.
std::vector<std::string> environmentWithout(const std::vector<std::string>& names);

class ProgramRun {
  public:
    ProgramRun(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = environmentWithout({}));
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string output() const;
    bool waitForOutput(const std::string& text, int timeoutMs = 20000) const;
    // The exit status (128 + signal when killed), or -1 while it still runs after timeoutMs.
    int wait(int timeoutMs = 20000);
    int stop(int signal, int timeoutMs = 20000);
    // CPU time used so far (user and system), and the share of one core over the next ms.
    double cpuSeconds() const;
    double cpuShareOver(int ms) const;

  private:
    std::string outPath_;
    pid_t pid_ = -1;
};

}  // namespace testing
}  // namespace zanthic
