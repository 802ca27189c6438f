#pragma once
// A stream of bodies through one topic: a sender that keeps at most
// `unsettled` messages on their way, paced to a rate or flat out, and a
// receiver on a second connection with a credit window of `credit` that
// accepts each message as it takes it. Measures messages a second and the
// broker's CPU a message over the same stretch.
#include <string>

#include "BrokerCpu.h"
#include "Route.h"

namespace bench {

struct StreamWorkload {
    Route route;
    int count = 0;
    size_t bytes = 0;
    int unsettled = 8;
    int credit = 10;
    double ratePerSecond = 0;          // 0: as fast as the windows allow
    const BrokerCpu* broker = nullptr;  // none: the broker's CPU is not read
};

struct StreamFigures {
    double perSecond = 0;              // 0 when not every message came
    double brokerCpuMsPerMessage = 0;  // 0 without a broker to read
};

// Paced sends go out in bursts every kPaceTickMs, in both clients alike.
constexpr int kPaceTickMs = 5;

// When message i of a paced stream is due, in seconds after the start.
inline double dueSeconds(int i, double ratePerSecond) {
    if (ratePerSecond <= 0) return 0;
    const double perTick = ratePerSecond * kPaceTickMs / 1000.0;
    return static_cast<double>(static_cast<long>(i / perTick)) * kPaceTickMs / 1000.0;
}

StreamFigures streamOurLayer(const StreamWorkload& w);
StreamFigures streamPlainProton(const StreamWorkload& w);

}  // namespace bench
