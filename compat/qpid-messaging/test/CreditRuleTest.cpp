// How much credit a receiver grants: one per waiting fetch without a window,
// a window topped up by halves (by quarters while a fetch waits, at once
// when no credit is out), and never more than the capacity held.
#include "internal/CreditRule.h"

#include <gtest/gtest.h>

namespace qpid {
namespace messaging {
namespace internal {
namespace {

TEST(CreditRule, grantsWhatTheWindowOrTheWaitingFetchNeeds) {
    struct Case {
        const char* name;
        CreditView view;  // capacity, creditOut, arrived, unacknowledged, fetching
        int grant;
    } cases[] = {
        {"a fetch without a window asks for one", {0, 0, 0, 0, true}, 1},
        {"the credit of a timed-out fetch stays out", {0, 1, 0, 0, true}, 0},
        {"a message waiting serves the fetch", {0, 0, 1, 0, true}, 0},
        {"nobody fetching, no window: nothing", {0, 0, 0, 0, false}, 0},
        {"without a window unacknowledged messages do not count", {0, 0, 0, 5, true}, 1},
        {"an empty window opens whole", {16, 0, 0, 0, false}, 16},
        {"less than half the window used: no top-up", {16, 10, 0, 0, false}, 0},
        {"half the window used: topped up", {16, 8, 0, 0, false}, 8},
        {"arrived messages count against the window", {16, 2, 6, 0, false}, 8},
        {"a waiting fetch tops up below half too", {16, 12, 0, 0, true}, 4},
        {"a waiting fetch leaves less than a quarter for later", {16, 13, 0, 0, true}, 0},
        {"a waiting fetch with half the window used tops it up", {16, 8, 0, 0, true}, 8},
        {"a waiting fetch with no credit out takes what is left", {16, 0, 0, 12, true}, 4},
        {"unacknowledged messages fill the window", {4, 0, 0, 4, true}, 0},
        {"held and arrived leave one: too little to top up", {4, 0, 2, 1, false}, 0},
        {"held and arrived leave one: a fetch takes it", {4, 0, 2, 1, true}, 1},
        {"a window of one is topped up by one", {1, 0, 0, 0, false}, 1},
        {"more out than the window: nothing, never negative", {16, 20, 0, 0, true}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(creditToGrant(c.view), c.grant) << c.name;
}

// A link that got more deliveries than its credit allowed leaves the broker
// less than none; a grant makes that up first, so that the flow frame carries
// the grant, and the credit out is counted from the link, so that it cannot
// drift from the broker's count.
TEST(CreditRule, countsTheCreditOutFromTheLink) {
    struct Case {
        const char* name;
        int linkCredit, queued;  // as Proton counts them; the broker has the difference
        int granted, notYetAdded;
        int add, atBroker, out;  // creditToAdd, the broker's credit after it, creditOutstanding
    } cases[] = {
        {"a link with credit left adds the grant", 3, 0, 4, 0, 4, 7, 7},
        {"an empty link adds the grant", 0, 0, 4, 0, 4, 4, 4},
        {"two deliveries beyond the credit are made up first", -2, 0, 4, 0, 6, 4, 4},
        {"a shortfall larger than the grant", -5, 0, 1, 0, 6, 1, 1},
        {"deliveries beyond the credit not yet handed on", 2, 5, 4, 0, 7, 4, 9},
        {"deliveries read within the credit need no more", 5, 3, 4, 0, 4, 6, 9},
        {"grants not yet added count as out", -1, 0, 2, 3, 3, 2, 5},
    };
    for (const auto& c : cases) {
        const int add = creditToAdd(c.granted, c.linkCredit - c.queued);
        EXPECT_EQ(add, c.add) << c.name;
        EXPECT_EQ(c.linkCredit + add - c.queued, c.atBroker) << c.name;
        EXPECT_EQ(creditOutstanding(c.linkCredit + add, c.notYetAdded), c.out) << c.name;
    }
    EXPECT_EQ(creditOutstanding(-3, 0), 0) << "a link below zero holds none";
}

}  // namespace
}  // namespace internal
}  // namespace messaging
}  // namespace qpid
