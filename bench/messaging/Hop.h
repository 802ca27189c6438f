#pragma once
// One broker hop of a body at a time: a sender waits for each settlement and
// a period between sends, a receiver on a second connection times each body
// from the moment its send began to the moment the receiver holds it.
#include <sys/resource.h>

#include <string>
#include <vector>

namespace bench {

struct HopWorkload {
    std::string url;
    std::string options;  // Qpid connection-options map text
    std::string topic;    // topic name
    int count;
    size_t bytes;
    int periodMs;
};

struct HopTimes {
    std::vector<double> hopsMs;  // in the order sent; fewer than count if some never came
    long minorFaults = 0;        // page faults of the whole process while the bodies moved
};

// Through our qpid::messaging layer; throws its exceptions when the broker
// cannot be reached.
HopTimes hopOurLayer(const HopWorkload& w);
// The same hops written straight on Proton C++.
HopTimes hopPlainProton(const HopWorkload& w);

// Minor page faults of this process so far (fresh pages the kernel had to map).
inline long minorFaultsSoFar() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// p-th fraction of the sorted times (0.5: median).
double percentileMs(std::vector<double> times, double p);

}  // namespace bench
