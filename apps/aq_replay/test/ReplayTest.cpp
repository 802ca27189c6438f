// aq_replay's pacing, its creation-times on the replay's clock, and --address-map.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "AddressMap.h"
#include "ReplayClock.h"

namespace {

using std::chrono::milliseconds;

TEST(ReplayClockTest, gapsAndCreationTimesScaleWithTheSpeed) {
    struct Case {
        const char* name;
        double speed;
        int64_t arrival;   // recorded, the pass began at 1000
        int64_t creation;  // recorded
        int64_t sendAfterMs;
        int64_t creationOnReplay;  // the pass began at epoch 500000
    };
    const Case cases[] = {
        {"the first message at once", 1.0, 1000, 990, 0, 499990},
        {"as recorded", 1.0, 1250, 1230, 250, 500230},
        {"twice as fast", 2.0, 1250, 1230, 125, 500115},
        {"half as fast", 0.5, 1250, 1230, 500, 500460},
        {"no creation-time stays none", 1.0, 1100, 0, 100, 0},
    };
    const ReplayClock::Clock::time_point start{milliseconds(7000)};
    for (const Case& c : cases) {
        ReplayClock clock(c.speed);
        clock.startPass(1000, start, 500000);
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(clock.sendTime(c.arrival) - start).count(),
                  c.sendAfterMs)
            << c.name;
        EXPECT_EQ(clock.epochTime(c.creation), c.creationOnReplay) << c.name;
    }
}

TEST(ReplayClockTest, aLoopWaitsOneAverageGapBetweenPasses) {
    ReplayClock clock(2.0);
    EXPECT_EQ(clock.gapAfterPass(1000, 1900, 10), milliseconds(50));
    EXPECT_EQ(clock.gapAfterPass(1000, 1000, 1), milliseconds(0));
}

TEST(AddressMapTest, mapsNodeNamesAndKeepsTheAddressOptions) {
    AddressMap map;
    ASSERT_EQ(map.parse("vision.VideoTopic1=test.Video,vision.FaceTopic1=test.Faces"), "");
    EXPECT_EQ(map.map("vision.VideoTopic1; {create: always, node: {type: topic}}"),
              "test.Video; {create: always, node: {type: topic}}");
    EXPECT_EQ(map.map("vision.FaceTopic1"), "test.Faces");
    EXPECT_EQ(map.map("vision.VideoTopic10; {}"), "vision.VideoTopic10; {}");
    ASSERT_EQ(map.parse(""), "");
    EXPECT_EQ(map.map("vision.VideoTopic1; {}"), "vision.VideoTopic1; {}");
}

TEST(AddressMapTest, badMapsAreRefused) {
    for (const char* text : {"a", "=b", "a=", "a=b=c", "a=b,a=c", "a=b,", "a; x=b", "a=b c"}) {
        AddressMap map;
        EXPECT_NE(map.parse(text), "") << text;
    }
}

}  // namespace
