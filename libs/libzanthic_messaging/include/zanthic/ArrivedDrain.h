#pragma once
// Takes everything that has already arrived for a receiver: what its prefetch
// window holds, and what the broker still keeps for it. A reader that skips
// stale messages must empty its subscription on the broker as well, or a
// broker that bounds no queue keeps every message it fell behind on, and the
// reader falls further behind for ever.
//
// Each message is acknowledged the moment it is taken, so the window opens
// again at once and the broker sends the rest; the caller keeps what it
// wants of each and lets the others go. Memory stays within the window and
// what the caller keeps.
//
// Threads: the thread of the receiver's stream.
// Exception boundary: none; broker errors pass to the caller.
#include <chrono>
#include <cstddef>
#include <functional>

#include "qpid/messaging/Message.h"
#include "zanthic/AQStream.h"

namespace zanthic {

struct ArrivedDrainLimits {
    // When a pass has emptied the window, the broker refills it within a
    // round trip if it holds more: this long without a message, the receiver
    // counts as empty.
    std::chrono::milliseconds quiet{10};
    // However fast messages keep coming, one pass ends after this long.
    std::chrono::milliseconds longest{100};
};

// Hands every message that has arrived for from to take, in arrival order,
// each acknowledged already, until the receiver is momentarily empty: nothing
// in its window and, once the pass has taken a quarter of a window or more (the
// broker may hold more then), nothing more within limits.quiet, or the last
// one taken was made (its creation-time, by the sender's clock) after the
// pass began. take may move the message away. Returns how many it took.
// (A sender whose clock runs ahead ends passes at the first empty window; one
// whose clock runs behind, or that sets no creation-time, at the quiet time.)
// The rule alone: arrivedStep (ArrivedPass.h).
size_t drainArrived(AQReceiver& from, const std::function<void(qpid::messaging::Message&)>& take,
                    ArrivedDrainLimits limits = {});

}  // namespace zanthic
