#pragma once
// When a pass of drainArrived ends: the rule alone, on what the pass has seen,
// so that it can be checked without a broker.
//
// The window tops its credit up by halves, and what the caller still holds
// unacknowledged counts against it: while the broker holds a backlog, the
// window may hold just under half of it (a detector that keeps the frame it
// fetched saw 7 of 16, pass after pass, while its queue grew by thousands).
// So a pass that finds its window empty after taking a quarter of a window or
// more waits the quiet time for the broker's rest; one that took less has
// taken everything there was. A message made after the pass began (its
// creation-time, by the sender's clock) is live traffic, which at a high rate
// never leaves the quiet time free: the backlog is behind, and the pass ends
// at the next empty window.
//
// Threads: any (no state).
#include <cstddef>
#include <cstdint>

namespace zanthic {

// What the last fetch of a pass found.
enum class ArrivedFetch {
    took,         // a message, taken
    windowEmpty,  // nothing in the window, at once
    quietEmpty,   // nothing within the quiet time either
};

// What the pass does next.
enum class ArrivedStep {
    fetch,      // look into the window again, at once
    waitQuiet,  // wait up to the quiet time for the broker's rest
    end,
};

struct ArrivedPassSeen {
    ArrivedFetch last = ArrivedFetch::windowEmpty;
    size_t taken = 0;            // messages the pass has taken
    uint32_t window = 0;         // the receiver's capacity
    int64_t began = 0;           // when the pass began, epoch milliseconds
    int64_t lastCreated = 0;     // creation-time of the last one taken (0: none set)
    bool longestPassed = false;  // the pass has run for its longest time
};

// The messages a pass must take before an empty window may mean the broker
// holds more: a quarter of the window, at least one.
size_t arrivedBacklog(uint32_t window);

ArrivedStep arrivedStep(const ArrivedPassSeen& seen);

}  // namespace zanthic
