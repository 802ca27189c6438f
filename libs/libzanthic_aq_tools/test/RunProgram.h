#pragma once
// Runs one of the built programs as an operator does, for the tools' tests.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace tooltest {

struct Outcome {
    int status;          // the exit status, -1 when it did not exit
    std::string output;  // standard output and error
};

// Runs bin/program with args (already quoted for the shell), after prefix (e.g. "timeout 20").
inline Outcome runProgram(const std::string& program, const std::string& args,
                          const std::string& prefix = "") {
    const std::string command = prefix + " '" + std::string(ZANTHIC_BINARY_DIR) + "/bin/" +
                                program + "' " + args + " 2>&1 </dev/null";
    Outcome run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace tooltest
