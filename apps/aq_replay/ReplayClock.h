#pragma once
// Maps a recording's times onto the replay's: a message goes out one
// recorded gap after the one before it, divided by the speed, so a pass that
// began at recorded time T0 and replay time W0 puts a recorded instant T at
// W0 + (T - T0) / speed. A gap longer than the largest wait (after the
// speed) is shortened to it, and a time that goes back sends at once. A
// creation-time is mapped the same way from its own message's arrival,
// which keeps picture ages meaningful: a frame and its region list, which
// carry the same creation-time, still agree.
//
// All arithmetic is done in double and bounded, so no recorded time (the
// full range of a long) overflows anything.
#include <chrono>
#include <cstdint>

class ReplayClock {
  public:
    using Clock = std::chrono::steady_clock;
    // The speeds that keep every scaled time within range.
    static constexpr double kMinSpeed = 0.001;
    static constexpr double kMaxSpeed = 1e6;
    static constexpr double kDefaultMaxWaitSeconds = 60;

    explicit ReplayClock(double speed, Clock::duration maxWait = std::chrono::seconds(
                                           static_cast<int>(kDefaultMaxWaitSeconds)));

    // A pass whose first message (arrived at recordedStart) goes out at
    // start; epochStart is the wall-clock time of start, ms since the epoch.
    void startPass(int64_t recordedStart, Clock::time_point start, int64_t epochStart);
    // When the message that arrived at recordedTime, the next of the pass, goes out.
    Clock::time_point sendTime(int64_t recordedTime);
    // How much the wait before the last message was shortened (zero mostly).
    Clock::duration lastShortened() const;
    // The wall-clock time (ms since the epoch) of a recorded time of the
    // message last given to sendTime; 0 stays 0 (no creation-time).
    int64_t epochTime(int64_t recordedTime) const;
    // How long after the recorded span from first to last (count messages)
    // the next pass begins: one average gap, so a loop keeps its rhythm.
    Clock::duration gapAfterPass(int64_t recordedFirst, int64_t recordedLast, uint64_t count) const;

  private:
    double scaledMicros(int64_t from, int64_t to) const;

    double speed_;
    double maxWaitMicros_;
    int64_t recorded_ = 0;   // the last message's arrival
    double sendMicros_ = 0;  // when it goes out, after start_
    double shortenedMicros_ = 0;
    Clock::time_point start_;
    int64_t epochStart_ = 0;
};
