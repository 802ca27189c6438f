/*
 * Keeps event times in a queue, dropping those a full span old on each add and each reading.
 */
#include "RecentRate.h"

namespace zanthic {
namespace web {

void RecentRate::add(Clock::time_point now) {
    common::MutexLock lock(mutex_);
    events_.push_back(now);
    forgetOld(now);
}

double RecentRate::perSecond(Clock::time_point now) {
    common::MutexLock lock(mutex_);
    forgetOld(now);
    // With a 2000 ms span, 50 events give 25.0.
    return events_.size() / std::chrono::duration<double>(span_).count();
}

void RecentRate::forgetOld(Clock::time_point now) {
    while (!events_.empty() && events_.front() <= now - span_) events_.pop_front();
}

}  // namespace web
}  // namespace zanthic
