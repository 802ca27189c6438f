// The rule that ends a pass of drainArrived, case by case, without a broker.
#include "zanthic/ArrivedPass.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zanthic::ArrivedFetch;
using zanthic::ArrivedPassSeen;
using zanthic::ArrivedStep;

constexpr int64_t kBegan = 1'700'000'000'000;  // epoch ms
constexpr int64_t kBefore = kBegan - 40;       // a frame of the backlog
constexpr int64_t kAfter = kBegan + 5;         // a live frame

struct Case {
    const char* what;
    ArrivedFetch last;
    size_t taken;
    uint32_t window;
    int64_t lastCreated;
    bool longestPassed;
    ArrivedStep step;
};

const Case kCases[] = {
    {"nothing there at all", ArrivedFetch::windowEmpty, 0, 16, 0, false, ArrivedStep::end},
    {"under a quarter of the window: all there was", ArrivedFetch::windowEmpty, 3, 16, kBefore,
     false, ArrivedStep::end},
    {"a quarter: the broker may hold more", ArrivedFetch::windowEmpty, 4, 16, kBefore, false,
     ArrivedStep::waitQuiet},
    {"just under half, as a held frame leaves it", ArrivedFetch::windowEmpty, 7, 16, kBefore, false,
     ArrivedStep::waitQuiet},
    {"a quarter, the last one live", ArrivedFetch::windowEmpty, 4, 16, kAfter, false,
     ArrivedStep::end},
    {"made the very millisecond the pass began counts as live", ArrivedFetch::windowEmpty, 40, 16,
     kBegan, false, ArrivedStep::end},
    {"no creation-time is never live", ArrivedFetch::windowEmpty, 40, 16, 0, false,
     ArrivedStep::waitQuiet},
    {"a sender's clock behind: not live", ArrivedFetch::windowEmpty, 40, 16, kBefore - 60000, false,
     ArrivedStep::waitQuiet},
    {"a tiny window waits after one", ArrivedFetch::windowEmpty, 1, 3, kBefore, false,
     ArrivedStep::waitQuiet},
    {"a window of none waits after one", ArrivedFetch::windowEmpty, 1, 0, kBefore, false,
     ArrivedStep::waitQuiet},
    {"a window of none, nothing taken", ArrivedFetch::windowEmpty, 0, 0, 0, false,
     ArrivedStep::end},
    {"quiet time without a message", ArrivedFetch::quietEmpty, 40, 16, kBefore, false,
     ArrivedStep::end},
    {"took one: look again", ArrivedFetch::took, 1, 16, kBefore, false, ArrivedStep::fetch},
    {"took a live one: look again, the window may hold more", ArrivedFetch::took, 9, 16, kAfter,
     false, ArrivedStep::fetch},
    {"took one after the longest time", ArrivedFetch::took, 500, 16, kBefore, true,
     ArrivedStep::end},
};

TEST(ArrivedPass, endsWhereTheRuleSays) {
    for (const Case& c : kCases) {
        ArrivedPassSeen seen;
        seen.last = c.last;
        seen.taken = c.taken;
        seen.window = c.window;
        seen.began = kBegan;
        seen.lastCreated = c.lastCreated;
        seen.longestPassed = c.longestPassed;
        EXPECT_EQ(int(zanthic::arrivedStep(seen)), int(c.step)) << c.what;
    }
}

TEST(ArrivedPass, backlogIsAQuarterOfTheWindowAtLeastOne) {
    const std::pair<uint32_t, size_t> cases[] = {{0, 1},  {3, 1},  {4, 1},     {8, 2},
                                                 {16, 4}, {17, 4}, {1000, 250}};
    for (const auto& [window, backlog] : cases)
        EXPECT_EQ(zanthic::arrivedBacklog(window), backlog) << "window " << window;
}

}  // namespace
