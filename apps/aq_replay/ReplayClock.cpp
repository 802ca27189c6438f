/*
 * Keeps a running send offset in microseconds from the start of a pass. startPass resets it,
 * sendTime adds one scaled and capped gap for each message, and epochTime places other times
 * relative to the message last given to sendTime, so it must be called after it.
 */
#include "ReplayClock.h"

#include <algorithm>
#include <cmath>

namespace {
// Ten years in microseconds: far beyond any wait, far within a steady_clock.
constexpr double kBoundMicros = 10.0 * 365 * 24 * 3600 * 1e6;

double bounded(double micros) {
    return std::max(-kBoundMicros, std::min(kBoundMicros, micros));
}

std::chrono::microseconds micros(double value) {
    return std::chrono::microseconds(static_cast<int64_t>(std::llround(bounded(value))));
}
}  // namespace

ReplayClock::ReplayClock(double speed, Clock::duration maxWait)
    : speed_(std::max(kMinSpeed, std::min(kMaxSpeed, speed))),
      maxWaitMicros_(bounded(static_cast<double>(
          std::chrono::duration_cast<std::chrono::microseconds>(maxWait).count()))) {}

double ReplayClock::scaledMicros(int64_t from, int64_t to) const {
    // Both times become doubles before the subtraction, since the difference of two int64_t values
    // can overflow.
    return bounded((static_cast<double>(to) - static_cast<double>(from)) * 1000.0 / speed_);
}

void ReplayClock::startPass(int64_t recordedStart, Clock::time_point start, int64_t epochStart) {
    recorded_ = recordedStart;
    sendMicros_ = 0;
    shortenedMicros_ = 0;
    start_ = start;
    epochStart_ = epochStart;
}

ReplayClock::Clock::time_point ReplayClock::sendTime(int64_t recordedTime) {
    const double gap = std::max(0.0, scaledMicros(recorded_, recordedTime));
    const double wait = std::min(gap, maxWaitMicros_);
    shortenedMicros_ = gap - wait;
    sendMicros_ = bounded(sendMicros_ + wait);
    // This moves back too when time goes back, so the next gap counts from the earlier time.
    recorded_ = recordedTime;
    return start_ + micros(sendMicros_);
}

ReplayClock::Clock::duration ReplayClock::lastShortened() const {
    return micros(shortenedMicros_);
}

int64_t ReplayClock::epochTime(int64_t recordedTime) const {
    if (recordedTime == 0) return 0;
    // At speed 2, arrival 1250 after a start at 1000 and creation 1230 give 125 - 10 = 115 ms.
    const double ms = (sendMicros_ + scaledMicros(recorded_, recordedTime)) / 1000.0;
    return epochStart_ + static_cast<int64_t>(std::llround(ms));
}

ReplayClock::Clock::duration ReplayClock::gapAfterPass(int64_t recordedFirst, int64_t recordedLast,
                                                       uint64_t count) const {
    // Fewer than two messages have no gap, and count - 1 could be zero.
    if (count < 2 || recordedLast <= recordedFirst) return Clock::duration::zero();
    const double average =
        scaledMicros(recordedFirst, recordedLast) / static_cast<double>(count - 1);
    return micros(std::min(average, maxWaitMicros_));
}
