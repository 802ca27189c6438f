#pragma once
// Events per second over the last few seconds: the frames-per-second figure
// of the page and of /status.json.
//
// Threads: add and perSecond from any threads.
#include <chrono>
#include <deque>

#include "zanthic/common/Mutex.h"

namespace zanthic {
namespace web {

class RecentRate {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RecentRate(std::chrono::milliseconds span = std::chrono::milliseconds(2000))
        : span_(span) {}

    void add(Clock::time_point now = Clock::now());
    // Events in the last span, divided by the span (0 before the first event).
    double perSecond(Clock::time_point now = Clock::now());

  private:
    void forgetOld(Clock::time_point now) EXCLUSIVE_LOCKS_REQUIRED(mutex_);

    const std::chrono::milliseconds span_;
    common::Mutex mutex_;
    std::deque<Clock::time_point> events_ GUARDED_BY(mutex_);
};

}  // namespace web
}  // namespace zanthic
