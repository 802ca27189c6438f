#pragma once
// The programs' command line, parsed by CLI11: --name VALUE or --name=VALUE,
// --help generated from the registered flags, and every usage error in the
// programs' own words ("unknown option --x", "bad value 'v' for --x", ...).
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "zanthic/app/ExitStatus.h"
#include "zanthic/common/Problem.h"

namespace CLI {
class App;
}

namespace zanthic {
namespace app {

using common::Problem;

class Options {
  public:
    Options(std::string program, std::string summary);
    ~Options();

    void addFlag(const std::string& name, const std::string& help, bool* target);
    void addString(const std::string& name, const std::string& valueName, const std::string& help,
                   std::string* target);
    void addInt(const std::string& name, const std::string& valueName, const std::string& help,
                int* target);
    void addDouble(const std::string& name, const std::string& valueName, const std::string& help,
                   double* target);
    // WxH, e.g. 30x30; *given (when not null) says whether the flag came.
    void addSize(const std::string& name, const std::string& help, int* width, int* height,
                 bool* given = nullptr);
    // A paragraph printed after the flags in --help (settings from the environment, ...).
    void addEpilogue(const std::string& text);
    // Positional arguments, described in the usage line.
    void setPositional(const std::string& usage, size_t minCount, size_t maxCount);

    // Returns nothing to go on, or the exit status to end with: 0 after --help,
    // 2 after a usage error (the error and a hint are printed).
    ExitStatus parse(int argc, const char* const* argv);
    void printHelp(std::ostream& out) const;
    // For a problem found after parse(): prints it and the hint to --help as
    // parse() does, and returns 2 for the program to exit with.
    int usageError(const std::string& why) const;
    int usageError(const Problem& problem) const { return usageError(problem.message()); }

    const std::vector<std::string>& positional() const { return positional_; }

  private:
    // Registers --name VALUE; set stores the value, or returns false for a bad one.
    void addValue(const std::string& name, const std::string& valueName, const std::string& help,
                  const std::string& defaultText, std::function<bool(const std::string&)> set);

    std::string program_;
    std::unique_ptr<CLI::App> app_;
    std::string epilogue_;
    std::string positionalUsage_;
    size_t minPositional_ = 0;
    size_t maxPositional_ = 0;
    std::vector<std::string> positional_;
};

}  // namespace app
}  // namespace zanthic
