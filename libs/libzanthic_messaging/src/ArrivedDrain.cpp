#include "zanthic/ArrivedDrain.h"

#include <cstdint>

#include "qpid/messaging/Duration.h"
#include "zanthic/ArrivedPass.h"
#include "zanthic/FrameAge.h"

namespace zanthic {

size_t drainArrived(AQReceiver& from, const std::function<void(qpid::messaging::Message&)>& take,
                    ArrivedDrainLimits limits) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + limits.longest;
    const qpid::messaging::Duration quiet(static_cast<uint64_t>(limits.quiet.count()));
    ArrivedPassSeen seen;
    seen.began = epochMillis();
    seen.window = from.receiver.getCapacity();
    for (ArrivedStep step = ArrivedStep::fetch; step != ArrivedStep::end;
         step = arrivedStep(seen)) {
        qpid::messaging::Message message;
        // An empty fetch grants the window's credit again; a backlog on the
        // broker answers it within the quiet time.
        const bool waiting = step == ArrivedStep::waitQuiet;
        if (!from.receiver.fetch(message, waiting ? quiet : qpid::messaging::Duration::IMMEDIATE)) {
            seen.last = waiting ? ArrivedFetch::quietEmpty : ArrivedFetch::windowEmpty;
            continue;
        }
        seen.last = ArrivedFetch::took;
        seen.lastCreated = message.getCreationTime();
        from.session->acknowledge(message, false);
        take(message);
        ++seen.taken;
        seen.longestPassed = Clock::now() >= end;
    }
    return seen.taken;
}

}  // namespace zanthic
