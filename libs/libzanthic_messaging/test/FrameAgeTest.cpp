#include "zanthic/FrameAge.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameAge, percentilesOfOneIntervalThenANewOne) {
    zanthic::AgeStats stats;
    EXPECT_EQ(zanthic::ageText(stats.take()), "age -");
    for (int age = 1; age <= 100; ++age) stats.addCreatedAt(1000, 1000 + age);
    stats.addCreatedAt(0, 5000);  // no creation-time: not an age
    const zanthic::AgeSummary s = stats.take();
    EXPECT_EQ(s.count, 100u);
    EXPECT_EQ(s.p50, 50);
    EXPECT_EQ(s.p95, 95);
    EXPECT_EQ(zanthic::ageText(s), "age p50 50 ms, p95 95 ms");
    stats.addCreatedAt(2000, 1990);  // a clock a little ahead gives 0, not a negative age
    const zanthic::AgeSummary next = stats.take();
    EXPECT_EQ(next.count, 1u);
    EXPECT_EQ(next.p95, 0);
}

}  // namespace
