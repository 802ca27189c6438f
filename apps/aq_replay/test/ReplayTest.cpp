// aq_replay's pacing, its creation-times on the replay's clock, and --address-map.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "AddressFilter.h"
#include "AddressMap.h"
#include "PassIds.h"
#include "ReplayClock.h"

namespace {

using std::chrono::milliseconds;

// Each case starts a new pass, sends one message and checks both its send time and its
// creation-time on the replay's clock.
TEST(ReplayClockTest, gapsAndCreationTimesScaleWithTheSpeed) {
    struct Case {
        const char* name;
        double speed;
        int64_t arrival;   // recorded, the pass began at 1000
        int64_t creation;  // recorded
        int64_t sendAfterMs;
        int64_t creationOnReplay;  // the pass began at epoch 500000
    };
    // Twice as fast, for example: the gap of 250 ms becomes 125, and the creation 20 ms before the
    // arrival becomes 10 ms before the send, so 500000 + 125 - 10 = 500115.
    const Case cases[] = {
        {"the first message at once", 1.0, 1000, 990, 0, 499990},
        {"as recorded", 1.0, 1250, 1230, 250, 500230},
        {"twice as fast", 2.0, 1250, 1230, 125, 500115},
        {"half as fast", 0.5, 1250, 1230, 500, 500460},
        {"no creation-time stays none", 1.0, 1100, 0, 100, 0},
    };
    // A made-up time point will do, since ReplayClock never reads the real clock.
    const ReplayClock::Clock::time_point start{milliseconds(7000)};
    for (const Case& c : cases) {
        ReplayClock clock(c.speed);
        clock.startPass(1000, start, 500000);
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(clock.sendTime(c.arrival) - start).count(),
                  c.sendAfterMs)
            << c.name;
        // This has to come after the sendTime check, because epochTime builds on the offset that
        // call has set.
        EXPECT_EQ(clock.epochTime(c.creation), c.creationOnReplay) << c.name;
    }
}

TEST(ReplayClockTest, aLoopWaitsOneAverageGapBetweenPasses) {
    ReplayClock clock(2.0);
    // Ten messages have nine gaps: 900 / 9 = 100 ms, halved by the speed.
    EXPECT_EQ(clock.gapAfterPass(1000, 1900, 10), milliseconds(50));
    EXPECT_EQ(clock.gapAfterPass(1000, 1000, 1), milliseconds(0));
}

// Hostile recorded times: nothing overflows (UBSan watches), and no wait is
// longer than the largest one, however far apart the times are.
TEST(ReplayClockTest, hostileTimesNeverOverflowAndWaitAtMostTheLargestWait) {
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    // INT64_C makes the product 64 bits wide; 31536000000 does not fit into a 32-bit int.
    const int64_t kYear = INT64_C(365) * 24 * 3600 * 1000;
    struct Case {
        const char* name;
        double speed;
        std::vector<int64_t> arrivals;  // the first starts the pass
        int64_t lastSendAfterMs;
        // A lower bound only, because the widest gaps are clamped to ten years before they are
        // shortened.
        int64_t lastShortenedAtLeastMs;
    };
    // In "far in the past" the first gap is cut to 2000 ms and the second, 500 ms, is kept, which
    // gives 2500 with nothing shortened last. The least speed, 0.001, stretches 1 ms to 1000; the
    // largest, 1e6, shrinks 2000000 ms to 2.
    const Case cases[] = {
        {"from the least to the largest time", 1.0, {kMin, kMax}, 2000, 1000},
        {"from the largest to the least: at once", 1.0, {kMax, kMin}, 0, 0},
        {"far in the past", 1.0, {-1000000000000000, 0, 500}, 2500, 0},
        {"a year's gap", 1.0, {1000, 1000 + kYear}, 2000, kYear - 2000},
        {"a tiny speed is taken as the least", 1e-300, {0, 1}, 1000, 0},
        {"a huge speed is taken as the largest", 1e300, {0, 2000000}, 2, 0},
        {"gaps within the wait are kept", 1.0, {0, 700, 1900}, 1900, 0},
    };
    const ReplayClock::Clock::time_point start{milliseconds(7000)};
    for (const Case& c : cases) {
        ReplayClock clock(c.speed, milliseconds(2000));
        clock.startPass(c.arrivals.front(), start, 1766400000000);
        ReplayClock::Clock::time_point sent = start;
        // The first arrival goes through sendTime too; its gap from the start of the pass is zero.
        for (int64_t arrival : c.arrivals) sent = clock.sendTime(arrival);
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(sent - start).count(), c.lastSendAfterMs)
            << c.name;
        EXPECT_GE(std::chrono::duration_cast<milliseconds>(clock.lastShortened()).count(),
                  c.lastShortenedAtLeastMs)
            << c.name;
        // The start lies about 56 years after 1970 and a scaled distance is at most ten years, so
        // the results stay above 0 and below the start plus 20 years. A creation-time of 0 would
        // stay 0 and fail, so no case may end on arrival 0.
        for (int64_t creation : {kMin, kMax, c.arrivals.back()}) {
            const int64_t epoch = clock.epochTime(creation);
            EXPECT_GT(epoch, 0) << c.name;
            EXPECT_LT(epoch, 1766400000000 + 20 * kYear) << c.name;
        }
        // Two messages at the ends of the range make one huge gap, which must still be cut to the
        // largest wait.
        EXPECT_LE(clock.gapAfterPass(kMin, kMax, 2), milliseconds(2000)) << c.name;
    }
}

TEST(AddressMapTest, mapsNodeNamesAndKeepsTheAddressOptions) {
    AddressMap map;
    // A Problem counts as true when there is something to report, so false means the text was
    // accepted.
    ASSERT_FALSE(map.parse("vision.VideoTopic1=test.Video,vision.FaceTopic1=test.Faces"));
    EXPECT_EQ(map.map("vision.VideoTopic1; {create: always, node: {type: topic}}"),
              "test.Video; {create: always, node: {type: topic}}");
    EXPECT_EQ(map.map("vision.FaceTopic1"), "test.Faces");
    // The name only begins like a mapped one; the look-up takes whole names, so it stays as it is.
    EXPECT_EQ(map.map("vision.VideoTopic10; {}"), "vision.VideoTopic10; {}");
    // An empty text is valid and clears the earlier pairs, so the address mapped above now comes
    // back unchanged.
    ASSERT_FALSE(map.parse(""));
    EXPECT_EQ(map.map("vision.VideoTopic1; {}"), "vision.VideoTopic1; {}");
}

TEST(AddressFilterTest, onlyTheDataTopicsGoOutUnlessMoreIsAsked) {
    using Allow = AddressFilter::Allow;
    struct Case {
        const char* address;
        bool data, other, any;  // allowed by default, with --other-addresses, with --any-address
    };
    // The near misses matter most: a dot with no camera after it and a longer number are not data
    // topics, while spaces around a name must not hide a command queue.
    const Case cases[] = {
        {"vision.VideoTopic1; {create: always, node: {type: topic}}", true, true, true},
        {"vision.FaceTopic1", true, true, true},
        {"vision.VideoTopic1.cam1; {create: always, node: {type: topic}}", true, true, true},
        {" vision.FaceTopic1.cam_2 ; {}", true, true, true},
        {"vision.VideoTopic1.", false, true, true},
        {"vision.VideoTopic10", false, true, true},
        {"test.Video", true, true, true},  // named by --address-map below
        {"other.Queue; {create: always, node: {type: queue}}", false, true, true},
        {"vision.CamCmdQueue1; {create: always, node: {type: queue}}", false, false, true},
        {"vision.FaceCmdQueue1", false, false, true},
        {" vision.CamCmdQueue1 ; {}", false, false, true},
        {"/amq/queue/vision.CamCmdQueue1", false, false, true},
        {"/exchange/amq.default/vision.FacePool1", false, false, true},
    };
    AddressFilter data(Allow::DataTopics), other(Allow::OtherAddresses), any(Allow::AnyAddress);
    // Only the default filter needs the name; the other two let test.Video through by their own
    // setting.
    data.allowNode("test.Video");
    for (const Case& c : cases) {
        EXPECT_EQ(data.allows(c.address), c.data) << c.address;
        EXPECT_EQ(other.allows(c.address), c.other) << c.address;
        EXPECT_EQ(any.allows(c.address), c.any) << c.address;
        // What --other-addresses still refuses must be reported with the one flag that does let it
        // through.
        if (!c.other) {
            EXPECT_STREQ(AddressFilter::flagFor(c.address), "--any-address") << c.address;
        }
    }
}

TEST(PassIdsTest, laterPassesMarkTheRunWithTheirNumber) {
    EXPECT_EQ(idOfPass("cam0:run:17", 1), "cam0:run:17");
    EXPECT_EQ(idOfPass("cam0:run:17", 2), "cam0:run.pass2:17");
    // Without a colon there is no run part, so the mark goes to the end.
    EXPECT_EQ(idOfPass("plain", 3), "plain.pass3");
    EXPECT_EQ(idOfPass("", 4), "");
}

TEST(AddressMapTest, badMapsAreRefused) {
    // In order: no '=', no FROM, no TO, a second '=', one FROM mapped twice, a closing comma, a
    // semicolon and space in FROM, and a space in TO.
    for (const char* text : {"a", "=b", "a=", "a=b=c", "a=b,a=c", "a=b,", "a; x=b", "a=b c"}) {
        AddressMap map;
        EXPECT_TRUE(map.parse(text)) << text;
    }
}

}  // namespace
