/*
 * Turns Proton's frame trace into running counts by direction and kind. start() hangs sink() on
 * the default logger; sink() reads the arrow and the performative of a frame line and adds one to
 * the matching counter, and now() copies the counters out. Nothing here resets them, so the frames
 * of one stretch of work are the difference between two snapshots.
 */
#include "FrameCount.h"

#include <proton/logger.h>

#include <cstring>

namespace bench {
namespace {

std::array<std::atomic<long>, FrameCounts::kKinds> counted[2];  // [0] out, [1] in

// The opening parenthesis is part of each match, and of the lengths 9, 5 and 12, so a longer name
// that only begins the same way counts as Other.
int kindOf(const char* performative) {
    if (std::strncmp(performative, "transfer(", 9) == 0) return FrameCounts::Transfer;
    if (std::strncmp(performative, "flow(", 5) == 0) return FrameCounts::Flow;
    if (std::strncmp(performative, "disposition(", 12) == 0) return FrameCounts::Disposition;
    return FrameCounts::Other;
}

// Frame lines read "CHANNEL -> @performative(CODE) [...]", or "(EMPTY FRAME)" for heartbeats.
void sink(intptr_t, pn_log_subsystem_t, pn_log_level_t level, const char* message) {
    if (level != PN_LEVEL_FRAME || !message) return;
    const char* out = std::strstr(message, "-> ");
    const char* in = std::strstr(message, "<- ");
    // Text further along the line may hold an arrow of its own, so the earlier of the two gives
    // the direction.
    const char* arrow = out && (!in || out < in) ? out : in;
    if (!arrow) return;
    const char* rest = arrow + 3;
    if (std::strncmp(rest, "SASL", 4) == 0 || std::strncmp(rest, "AMQP", 4) == 0) return;  // headers
    const int kind = *rest == '@' ? kindOf(rest + 1) : FrameCounts::Other;
    counted[arrow == out ? 0 : 1][kind].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

const char* FrameCounts::name(int kind) {
    static const char* const names[kKinds] = {"transfer", "flow", "disposition", "other"};
    return names[kind];
}

long FrameCounts::totalOut() const {
    long n = 0;
    for (long v : out) n += v;
    return n;
}

long FrameCounts::totalIn() const {
    long n = 0;
    for (long v : in) n += v;
    return n;
}

void FrameCount::start() {
    pn_logger_t* logger = pn_default_logger();
    pn_logger_set_log_sink(logger, sink, 0);
    pn_logger_set_mask(logger, PN_SUBSYSTEM_AMQP, PN_LEVEL_FRAME);
}

FrameCounts FrameCount::now() {
    // Each load is atomic by itself but the set is not: a frame logged during the loop may be in
    // one counter and missing from another.
    FrameCounts c;
    for (int k = 0; k < FrameCounts::kKinds; ++k) {
        c.out[k] = counted[0][k].load(std::memory_order_relaxed);
        c.in[k] = counted[1][k].load(std::memory_order_relaxed);
    }
    return c;
}

}  // namespace bench
