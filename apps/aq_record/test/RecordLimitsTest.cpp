// aq_record's limits: --max-bytes as a whole number, and where they end a recording.
#include <gtest/gtest.h>

#include <chrono>

#include "RecordLimits.h"

namespace {

// A sign, an exponent, a unit or a space is refused rather than read in part; empty text counts as
// 0, no limit.
TEST(RecordLimitsTest, maxBytesTakesWholeNumbersOnly) {
    struct Case {
        const char* text;
        bool good;
        uint64_t count;
    };
    const Case cases[] = {
        {"", true, 0},         {"0", true, 0},        {"1000000", true, 1000000},
        {"18446744073709551606", true, 18446744073709551606ull},
        {"18446744073709551616", false, 0},  // above 2^64 - 1
        {"-5", false, 0},      {"1e6", false, 0},     {"10M", false, 0},
        {" 5", false, 0},
    };
    for (const Case& c : cases) {
        RecordLimits limits;
        limits.maxBytes = c.text;
        EXPECT_EQ(limits.apply().ok(), c.good) << c.text;
        // The count is compared only for accepted text, as a refused one leaves it partly read.
        if (c.good) {
            EXPECT_EQ(limits.maxByteCount, c.count) << c.text;
        }
    }
}

// Both limits are tried at their edges, then a RecordLimits with its defaults.
TEST(RecordLimitsTest, theLimitsEndARecordingWhereTheySay) {
    RecordLimits limits;
    limits.seconds = 2;
    limits.maxBytes = "100";
    ASSERT_FALSE(limits.apply());
    EXPECT_FALSE(limits.timeIsUp(std::chrono::milliseconds(1999)));
    EXPECT_TRUE(limits.timeIsUp(std::chrono::seconds(2)));
    // 60 + 40 is exactly the limit and still fits; one byte more passes it.
    EXPECT_FALSE(limits.wouldPass(60, 40));
    EXPECT_TRUE(limits.wouldPass(60, 41));

    // With both limits at 0, neither a long time nor a huge size ends the recording.
    RecordLimits none;
    ASSERT_FALSE(none.apply());
    EXPECT_FALSE(none.timeIsUp(std::chrono::hours(100)));
    EXPECT_FALSE(none.wouldPass(UINT64_MAX / 2, UINT64_MAX / 4));
    none.seconds = -1;
    EXPECT_TRUE(none.apply());
}

}  // namespace
