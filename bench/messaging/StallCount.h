#pragma once
// Many streams of JPEG-sized bodies flat out, each client in turn, each run in
// a process of its own, counting the runs in which not every message came (a
// receiver left without credit stalls until its fetch times out).
#include "Compare.h"

namespace bench {

// Prints one line a run and the stalls of each client; returns 0 when every
// run finished, 2 when one did not.
int countStalls(const CompareSettings& settings, int runs);

}  // namespace bench
