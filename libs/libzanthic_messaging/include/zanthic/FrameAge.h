#pragma once
// The age of pictures: now minus the creation-time a frame carries (the time
// it was grabbed), gathered between two status lines and summed up as p50 and
// p95.
//
// Threads: AgeStats may be fed and read from different threads.
#include <cstdint>
#include <string>
#include <vector>

#include "zanthic/common/Mutex.h"

namespace zanthic {

// Milliseconds since the Unix epoch, the unit of the AMQP creation-time.
int64_t epochMillis();

struct AgeSummary {
    size_t count = 0;
    int64_t p50 = 0;  // milliseconds
    int64_t p95 = 0;
};

// "age p50 12 ms, p95 30 ms", or "age -" when no age was recorded.
std::string ageText(const AgeSummary& summary);

class AgeStats {
  public:
    // Records the age of a picture made at creationTime (epoch ms). A frame
    // that carries no creation-time (0) records nothing.
    void addCreatedAt(int64_t creationTime, int64_t now = epochMillis());
    // The ages recorded since the last take; starts a new interval.
    AgeSummary take();

  private:
    // Enough for several seconds of frames at a high rate; older ones go first.
    static constexpr size_t kMaxKept = 4096;
    common::Mutex mutex_;
    std::vector<int64_t> ages_ GUARDED_BY(mutex_);
    size_t next_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zanthic
