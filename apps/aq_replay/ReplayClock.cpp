#include "ReplayClock.h"

#include <cmath>

namespace {
std::chrono::microseconds scaled(int64_t recordedMs, double speed) {
    return std::chrono::microseconds(std::llround(static_cast<double>(recordedMs) * 1000.0 / speed));
}
}  // namespace

void ReplayClock::startPass(int64_t recordedStart, Clock::time_point start, int64_t epochStart) {
    recordedStart_ = recordedStart;
    start_ = start;
    epochStart_ = epochStart;
}

ReplayClock::Clock::time_point ReplayClock::sendTime(int64_t recordedTime) const {
    return start_ + scaled(recordedTime - recordedStart_, speed_);
}

int64_t ReplayClock::epochTime(int64_t recordedTime) const {
    if (recordedTime == 0) return 0;
    return epochStart_ +
           std::chrono::duration_cast<std::chrono::milliseconds>(
               scaled(recordedTime - recordedStart_, speed_))
               .count();
}

ReplayClock::Clock::duration ReplayClock::gapAfterPass(int64_t recordedFirst, int64_t recordedLast,
                                                       uint64_t count) const {
    if (count < 2 || recordedLast <= recordedFirst) return Clock::duration::zero();
    return scaled((recordedLast - recordedFirst) / static_cast<int64_t>(count - 1), speed_);
}
