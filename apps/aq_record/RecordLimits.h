#pragma once
// When aq_record ends by itself: after --seconds, or before the messages
// written would pass --max-bytes (counted before compression, so the file
// stays below it).
#include <chrono>
#include <cstdint>
#include <string>

#include "zanthic/common/Problem.h"

struct RecordLimits {
    int seconds = 0;        // 0: no limit
    std::string maxBytes;   // text of --max-bytes; 0 or empty: no limit
    uint64_t maxByteCount = 0;

    // Checks the flags; the problem to report, or none.
    zanthic::common::Problem apply();
    bool timeIsUp(std::chrono::steady_clock::duration elapsed) const {
        return seconds > 0 && elapsed >= std::chrono::seconds(seconds);
    }
    bool wouldPass(uint64_t written, uint64_t next) const {
        return maxByteCount > 0 && written + next > maxByteCount;
    }
};
