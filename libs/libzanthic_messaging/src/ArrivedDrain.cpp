#include "zanthic/ArrivedDrain.h"

#include <algorithm>
#include <cstdint>

#include "qpid/messaging/Duration.h"

namespace zanthic {

size_t drainArrived(AQReceiver& from, const std::function<void(qpid::messaging::Message&)>& take,
                    ArrivedDrainLimits limits) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + limits.longest;
    const qpid::messaging::Duration quiet(static_cast<uint64_t>(limits.quiet.count()));
    // The window tops its credit up by halves, and what the caller still
    // holds unacknowledged counts against it: while the broker holds a
    // backlog, each refill brings just under half a window or more (a
    // detector that keeps the frame it fetched saw 7 of 16, pass after pass,
    // while its queue grew by thousands). Stretches under a quarter, two in
    // a row, have taken everything there was: what comes then is live
    // traffic, which at a high rate never leaves the quiet time free, and
    // waiting for it would hold the reader to the longest pass. (One short
    // stretch alone may be the last of a backlog, its large bodies still on
    // the way.)
    const size_t backlog = std::max<uint32_t>(1, from.receiver.getCapacity() / 4);
    size_t taken = 0;
    size_t stretch = 0;        // taken since the window was last found empty
    bool shortBefore = false;  // the stretch before this one was short too
    for (;;) {
        qpid::messaging::Message message;
        // An empty fetch grants the window's credit again; a backlog on the
        // broker answers it within the quiet time.
        if (!from.receiver.fetch(message, qpid::messaging::Duration::IMMEDIATE)) {
            const bool isShort = stretch < backlog;
            if ((isShort && (taken == stretch || shortBefore)) ||
                !from.receiver.fetch(message, quiet))
                return taken;
            shortBefore = isShort;
            stretch = 0;
        }
        from.session->acknowledge(message, false);
        take(message);
        ++taken;
        ++stretch;
        if (Clock::now() >= end) return taken;
    }
}

}  // namespace zanthic
