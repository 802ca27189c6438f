#pragma once
// One program run as a child process, for tests that drive our programs the
// way an operator does. Its standard output (and, unless told otherwise, its
// standard error) goes to a file that the test reads while it runs; its
// standard input is /dev/null, or a pipe the test writes to. A child still
// running at the end is killed.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zanthic {
namespace testing {

// Variables to set (a value) or to remove (no value) for the child.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with the changes made, for a child. Unless the
// changes say otherwise it has OPENBLAS_NUM_THREADS=1: OpenCV's OpenBLAS
// starts a spinning thread per core at load on some machines, and nothing
// here uses BLAS threads.
std::vector<std::string> childEnvironment(const EnvironmentChanges& changes = {});

// The same, with the variables named removed.
std::vector<std::string> environmentWithout(const std::vector<std::string>& names);

struct ProgramStreams {
    bool inputPipe = false;      // else standard input is /dev/null
    bool errorsInOutput = true;  // else standard error stays the test's own
};

class ProgramRun {
  public:
    ProgramRun(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = childEnvironment(),
               ProgramStreams streams = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Everything the child wrote so far.
    std::string output() const;
    bool waitForOutput(const std::string& text, int timeoutMs = 20000) const;
    // What the child wrote since the last call, waiting up to timeoutMs: it
    // returns early once `until` (when given) is in it, or once the child ended.
    std::string readFor(int timeoutMs, const std::string& until = "");

    // With inputPipe: throws std::runtime_error when the text cannot be written.
    void write(const std::string& text);
    void closeInput();

    // The exit status (128 + signal when killed), or -1 while it still runs after timeoutMs.
    int wait(int timeoutMs = 20000);
    int stop(int signal, int timeoutMs = 20000);
    bool running() { return wait(0) == -1; }

    // CPU time used so far (user and system), and the share of one core over the next ms.
    double cpuSeconds() const;
    double cpuShareOver(int ms) const;

  private:
    std::string outPath_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> status_;  // once the child has been reaped
    size_t readUpTo_ = 0;        // how much of the output readFor has handed out
};

}  // namespace testing
}  // namespace zanthic
