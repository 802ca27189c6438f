#include "zanthic/ArrivedDrain.h"

#include <algorithm>
#include <cstdint>

#include "qpid/messaging/Duration.h"
#include "zanthic/FrameAge.h"

namespace zanthic {

size_t drainArrived(AQReceiver& from, const std::function<void(qpid::messaging::Message&)>& take,
                    ArrivedDrainLimits limits) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + limits.longest;
    const int64_t began = epochMillis();
    const qpid::messaging::Duration quiet(static_cast<uint64_t>(limits.quiet.count()));
    // The window tops its credit up by halves, and what the caller still
    // holds unacknowledged counts against it: while the broker holds a
    // backlog, the window may hold just under half of it (a detector that
    // keeps the frame it fetched saw 7 of 16, pass after pass, while its
    // queue grew by thousands). A pass that found under a quarter has taken
    // everything there was, with no quiet time to wait out.
    const size_t backlog = std::max<uint32_t>(1, from.receiver.getCapacity() / 4);
    size_t taken = 0;
    // Made after the pass began: the backlog is behind, and what comes now is
    // live traffic, which at a high rate never leaves the quiet time free.
    bool live = false;
    for (;;) {
        qpid::messaging::Message message;
        // An empty fetch grants the window's credit again; a backlog on the
        // broker answers it within the quiet time.
        if (!from.receiver.fetch(message, qpid::messaging::Duration::IMMEDIATE) &&
            (taken < backlog || live || !from.receiver.fetch(message, quiet)))
            return taken;
        live = message.getCreationTime() >= began;
        from.session->acknowledge(message, false);
        take(message);
        ++taken;
        if (Clock::now() >= end) return taken;
    }
}

}  // namespace zanthic
