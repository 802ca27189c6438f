#pragma once
// Lines that a peer can make a process write for every message it sends (a
// body that does not decode, an image that cannot be rebuilt) go through
// here, so that a flood of bad messages does not set the pace of the log:
// the first line of a kind is written at once, later ones at most once a
// second, each saying how many like it were held back since the last one.
//
// Limiting is off until a program switches it on (the hosts and display_demo
// do), so that a library used elsewhere, and its tests, see every line.
//
// Threads: any; the kinds are shared by the whole process.
#include <chrono>
#include <string>

namespace zanthic {
namespace common {

struct LineAllowance {
    bool write = false;
    std::string note;  // " (N more like this held back)" or empty
};

void limitRepeatedLines(bool on);

// Whether a line of this kind may be written at now, and what to add to it.
LineAllowance allowLine(const std::string& kind, std::chrono::steady_clock::time_point now =
                                                     std::chrono::steady_clock::now());

// Writes line (with its note) and a newline to standard output, flushed, when allowed.
void sayLimited(const std::string& kind, const std::string& line);

}  // namespace common
}  // namespace zanthic
