#pragma once
// The programs' command line, parsed by CLI11: --name VALUE or --name=VALUE,
// --help generated from the registered flags, and every usage error in the
// programs' own words ("unknown option --x", "bad value 'v' for --x", ...).
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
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
    // One of a fixed set of words, each standing for a value of *target:
    //     addChoice("encoding", "...", {{"raw", raw}, {"jpeg", jpeg}}, &encoding);
    // --help shows the words and the one *target holds; any other word is a
    // usage error that names the choices ("--encoding must be raw or jpeg, not 'png'").
    template <typename T>
    void addChoice(const std::string& name, const std::string& help,
                   std::vector<std::pair<std::string, T>> choices, T* target) {
        std::vector<std::string> words;
        std::string current;
        for (const auto& choice : choices) {
            words.push_back(choice.first);
            if (choice.second == *target && current.empty()) current = choice.first;
        }
        addChoiceOf(name, help, words, current, [choices, target](size_t index) {
            *target = choices[index].second;
        });
    }
    // on|off into a bool.
    void addOnOff(const std::string& name, const std::string& help, bool* target);
    // Adders with units: the flag is given in the operator's unit, the target
    // holds the program's. A positive value never rounds to 0; one beyond the
    // target's range is held as its limit, for the caller's range check to name.
    // Seconds (S, e.g. 0.5) into milliseconds.
    void addSecondsAsMs(const std::string& name, const std::string& help, int32_t* targetMs);
    // MiB (e.g. 8 or 0.5) into bytes.
    void addMiBAsBytes(const std::string& name, const std::string& help, int64_t* targetBytes);
    // WxH, e.g. 30x30; *given (when not null) says whether the flag came.
    void addSize(const std::string& name, const std::string& help, int* width, int* height,
                 bool* given = nullptr);
    // A paragraph printed after the flags in --help (settings from the environment, ...).
    void addEpilogue(const std::string& text);
    // Positional arguments, described in the usage line.
    void setPositional(const std::string& usage, size_t minCount, size_t maxCount);

    // Returns nothing to go on, or the exit status to end with: 0 after --help
    // or --version (printed on standard output), 2 after a usage error (the
    // error and a hint are printed on standard error).
    ExitStatus parse(int argc, const char* const* argv);
    void printHelp(std::ostream& out) const;
    // For a problem found after parse(): prints it and the hint to --help on
    // standard error as parse() does, and returns 2 for the program to exit with.
    int usageError(const std::string& why) const;
    int usageError(const Problem& problem) const { return usageError(problem.message()); }

    const std::vector<std::string>& positional() const { return positional_; }

  private:
    // Registers --name VALUE; set stores the value, or returns false for a bad one.
    void addValue(const std::string& name, const std::string& valueName, const std::string& help,
                  const std::string& defaultText, std::function<bool(const std::string&)> set);
    // Registers --name WORD|WORD...; set receives the index of the word given.
    void addChoiceOf(const std::string& name, const std::string& help,
                     const std::vector<std::string>& words, const std::string& current,
                     std::function<void(size_t)> set);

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
