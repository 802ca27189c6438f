#pragma once
// Runs one benchmark run in a child process of its own, so that every run
// starts from a fresh heap: glibc adjusts its mmap and trim thresholds to the
// blocks a process has freed, so a run of one kind would change the page
// faults and times of the next run of the other kind in the same process.
// Call it only while this process has no other thread (before anything
// here has opened a connection).
#include <functional>
#include <optional>
#include <vector>

namespace bench {

// The figures the run returned, or nothing when it failed (the child has
// said why on stdout) or died.
std::optional<std::vector<double>> inChildProcess(const std::function<std::vector<double>()>& run);

}  // namespace bench
