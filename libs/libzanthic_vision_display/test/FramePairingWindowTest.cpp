// The pairing window against camera rates: a camera far faster than
// detection, whose lists come long after their frames, on a simulated clock.
// A list that comes within the time window finds its frame whatever the
// rate, unless the byte budget or the frame count ran out first; the images
// waiting never hold more than the budget.
#include "zanthic/vision/FramePairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using Pairing = zanthic::FramePairing<std::string, std::string>;
using Clock = Pairing::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr size_t kVga = 921617;  // a 640x480 colour frame on the wire
constexpr size_t kMiB = size_t(1) << 20;

struct WindowCase {
    const char* name;
    int framesPerSecond;
    size_t frameBytes;
    int listEvery;  // the detector lists one frame in this many
    int listLagMs;  // how long after its frame a list comes
    Pairing::Limits limits;
    double pairedShare;  // of the lists, those that find their frame
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class FramePairingWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FramePairingWindow, listsWithinTheWindowFindTheirFramesWithinTheBudget) {
    const WindowCase& c = GetParam();
    Pairing pairing(c.limits);
    const microseconds period(1000000 / c.framesPerSecond);
    const microseconds lag = milliseconds(c.listLagMs);
    const int frames = c.framesPerSecond * 4;  // four seconds of frames that get lists
    int lists = 0;
    int paired = 0;
    size_t mostBytes = 0;
    size_t mostImages = 0;
    int nextList = 0;  // the next frame whose list is due
    for (int frame = 0; frame < frames + c.listLagMs * c.framesPerSecond / 1000 + 1; ++frame) {
        const Clock::time_point now = Clock::time_point() + frame * period;
        // The lists due by now come before this frame does; the camera goes on
        // until the last of them has come.
        for (; nextList < frames && Clock::time_point() + nextList * period + lag <= now;
             nextList += c.listEvery) {
            const std::string id = "f" + std::to_string(nextList);
            pairing.addList(id, "list:" + id, now);
            ++lists;
            if (auto pair = pairing.takeNewest()) {
                EXPECT_EQ(pair->image, "img:" + pair->id);
                EXPECT_EQ(pair->list, "list:" + pair->id);
                ++paired;
            }
        }
        pairing.addImage("f" + std::to_string(frame), "img:f" + std::to_string(frame), now,
                         c.frameBytes);
        mostBytes = std::max(mostBytes, pairing.waitingBytes());
        mostImages = std::max(mostImages, pairing.waitingImages());
    }
    ASSERT_GT(lists, 4);
    EXPECT_NEAR(double(paired) / lists, c.pairedShare, 0.05) << paired << " of " << lists;
    EXPECT_LE(mostBytes, c.limits.maxBytes);
    EXPECT_LE(mostImages, c.limits.maxImages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramePairingWindow,
    ::testing::Values(
        // 565 frames/s, lists 380 ms late: about 215 frames behind.
        WindowCase{"fastCameraLateListsPairWithinTheWindow", 565, kVga, 60, 380,
                   Pairing::Limits{4096, milliseconds(2000), 256 * kMiB}, 1.0},
        WindowCase{"slowCameraLateListsPair", 10, kVga, 2, 1500,
                   Pairing::Limits{4096, milliseconds(2000), 256 * kMiB}, 1.0},
        WindowCase{"listsLaterThanTheWindowFindNothing", 100, kVga, 10, 2500,
                   Pairing::Limits{4096, milliseconds(2000), 256 * kMiB}, 0.0},
        // 215 frames behind, but a budget of 100 frames: the oldest go first.
        WindowCase{"aByteBudgetTooSmallForTheLagDropsTheOldest", 565, kVga, 60, 380,
                   Pairing::Limits{4096, milliseconds(2000), 100 * kVga}, 0.0},
        WindowCase{"aByteBudgetThatHoldsTheLagPairs", 565, kVga, 60, 100,
                   Pairing::Limits{4096, milliseconds(2000), 100 * kVga}, 1.0},
        // Small frames: the budget holds thousands, the frame count binds.
        WindowCase{"theFrameCountStillBounds", 565, 20000, 60, 380,
                   Pairing::Limits{64, milliseconds(2000), 256 * kMiB}, 0.0},
        WindowCase{"aFrameCountThatHoldsTheLagPairs", 565, 20000, 60, 380,
                   Pairing::Limits{256, milliseconds(2000), 256 * kMiB}, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The budget drops the oldest images first, and only as many as it must.
TEST(FramePairing, theByteBudgetDropsTheOldestImagesFirst) {
    Pairing pairing(Pairing::Limits{64, milliseconds(1000), 100});
    const Clock::time_point now{};
    pairing.addImage("a", "a", now, 40);
    pairing.addImage("b", "b", now, 40);
    EXPECT_EQ(pairing.waitingBytes(), 80u);
    pairing.addImage("c", "c", now, 40);
    EXPECT_EQ(pairing.waitingImages(), 2u);
    EXPECT_EQ(pairing.waitingBytes(), 80u);
    EXPECT_EQ(pairing.droppedImages(), 1u);
    pairing.addList("a", "a", now);
    EXPECT_FALSE(pairing.takeNewest());
    pairing.addList("b", "b", now);
    auto pair = pairing.takeNewest();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->id, "b");
    EXPECT_EQ(pairing.waitingBytes(), 40u);
    pairing.addImage("huge", "huge", now, 101);  // more than the whole budget: it cannot wait
    EXPECT_EQ(pairing.waitingBytes(), 0u);
    EXPECT_FALSE(pairing.hasWaitingImages());
}

}  // namespace
