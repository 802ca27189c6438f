#pragma once
// How long to wait before opening a source that is down once more: 0.5 s
// after the first failed attempt, doubling up to 10 s, for ever unless a
// limit of failed attempts in a row is set.
#include <algorithm>

namespace zanthic {

class ReopenBackoff {
  public:
    static constexpr int kFirstDelayMs = 500;
    static constexpr int kMaxDelayMs = 10000;

    // limit: failed attempts in a row after which to give up; 0: never.
    explicit ReopenBackoff(int limit = 0) : limit_(limit) {}

    // Counts a failed attempt; returns the wait before the next one.
    int failed() {
        ++failures_;
        delayMs_ = delayMs_ == 0 ? kFirstDelayMs : std::min(delayMs_ * 2, kMaxDelayMs);
        return delayMs_;
    }
    // An attempt that worked: the next outage starts from the first delay again.
    void succeeded() {
        failures_ = 0;
        delayMs_ = 0;
    }
    int failures() const { return failures_; }
    bool exhausted() const { return limit_ > 0 && failures_ >= limit_; }

  private:
    int limit_;
    int failures_ = 0;
    int delayMs_ = 0;
};

}  // namespace zanthic
