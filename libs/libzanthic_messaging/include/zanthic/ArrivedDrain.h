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
// in its window, and either nothing more came within limits.quiet, or what
// came between the last times the window was empty was under a quarter of
// it (in the window's first stretch, or in two stretches in a row): live
// traffic, not a backlog. take may move the message away. Returns how many
// it took.
size_t drainArrived(AQReceiver& from, const std::function<void(qpid::messaging::Message&)>& take,
                    ArrivedDrainLimits limits = {});

}  // namespace zanthic
