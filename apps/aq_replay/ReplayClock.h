#pragma once
// Maps a recording's times onto the replay's: a recorded instant T of a pass
// that began at recorded time T0 and replay time W0 falls at
// W0 + (T - T0) / speed. Messages go out at their arrival times mapped so,
// which keeps the gaps between them (divided by the speed), and a
// creation-time mapped the same way keeps picture ages meaningful: a frame
// and its region list, which carry the same creation-time, still agree.
#include <chrono>
#include <cstdint>

class ReplayClock {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ReplayClock(double speed) : speed_(speed) {}

    // A pass whose first message (arrived at recordedStart) goes out at
    // start; epochStart is the wall-clock time of start, ms since the epoch.
    void startPass(int64_t recordedStart, Clock::time_point start, int64_t epochStart);
    // When the message that arrived at recordedTime goes out.
    Clock::time_point sendTime(int64_t recordedTime) const;
    // The wall-clock time (ms since the epoch) of recorded time; 0 stays 0 (no creation-time).
    int64_t epochTime(int64_t recordedTime) const;
    // How long after the recorded span from first to last (count messages)
    // the next pass begins: one average gap, so a loop keeps its rhythm.
    Clock::duration gapAfterPass(int64_t recordedFirst, int64_t recordedLast, uint64_t count) const;

  private:
    double speed_;
    int64_t recordedStart_ = 0;
    Clock::time_point start_;
    int64_t epochStart_ = 0;
};
