#pragma once
// One run: count bodies of size bytes to one topic, sent sync or async,
// received on a second connection. Returns messages per second, and the
// minor page faults a message (see FaultCounter).
#include <string>

#include "Route.h"

namespace bench {

struct Workload {
    Route route;
    int count;
    size_t size;
    bool sync;
};

struct Rate {
    double perSecond = 0;  // 0 when not every message came
    double faultsPerMessage = 0;
};

Rate runPlainProton(const Workload& w);
Rate runOurLayer(const Workload& w);

std::string body(size_t size);

}  // namespace bench
