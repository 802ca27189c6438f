#pragma once
// One broker hop of a body at a time: a sender waits for each settlement and
// a period between sends, a receiver on a second connection times each body
// from the moment its send began to the moment the receiver holds it.
#include <vector>

#include "Route.h"

namespace bench {

struct HopWorkload {
    Route route;
    int count;
    size_t bytes;
    int periodMs;
    // Each send puts a new copy of the body into the message it sends, as a
    // publisher of new frames does; else one message made before the run goes
    // again and again.
    bool freshBodies = true;
};

struct HopTimes {
    std::vector<double> hopsMs;  // in the order sent; fewer than count if some never came
    double faultsPerHop = 0;     // see FaultCounter
};

// Through our qpid::messaging layer; throws its exceptions when the broker
// cannot be reached.
HopTimes hopOurLayer(const HopWorkload& w);
// The same hops written straight on Proton C++.
HopTimes hopPlainProton(const HopWorkload& w);

// The p-th fraction of the sorted values (0.5: the median).
double percentile(std::vector<double> values, double p);

}  // namespace bench
