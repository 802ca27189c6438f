#include "zanthic/common/StopFlag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using zanthic::common::CondVar;
using zanthic::common::Mutex;
using zanthic::common::MutexLock;
using zanthic::common::StopFlag;
using namespace std::chrono_literals;

namespace {

// Far longer than any of these waits may take: a wait that returns before
// it ended early; one that does not, hangs the test until its time-out.
constexpr auto kLong = 60s;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(StopFlag, aWaitEndsAtTheStopOrItsDoneAndRunsOutOtherwise) {
    StopFlag flag;
    EXPECT_TRUE(flag.waitFor(20ms)) << "nothing ended it";
    EXPECT_TRUE(flag.waitFor(-5ms)) << "a time already over";

    std::thread stopper([&] { flag.stop(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(flag.waitFor(kLong));
    EXPECT_LT(secondsSince(start), 30.0);
    stopper.join();
    EXPECT_TRUE(flag.stopped());
    EXPECT_FALSE(flag.waitFor(kLong)) << "a later wait returns at once";
    flag.wait();

    flag.reset();
    EXPECT_FALSE(flag.stopped());
    EXPECT_TRUE(flag.waitFor(1ms));

    std::atomic<bool> done{false};
    std::thread waker([&] {
        done = true;
        flag.wake();
    });
    EXPECT_FALSE(flag.waitFor(kLong, [&] { return done.load(); }));
    flag.wait([&] { return done.load(); });
    waker.join();
    EXPECT_FALSE(flag.stopped()) << "a wake stops nothing";
}

// A wait for something else (a reply, under a lock of its own) that also
// watches the flag ends at the stop.
TEST(StopFlag, aWatchEndsAWaitOnAnotherConditionVariable) {
    StopFlag flag;
    Mutex mutex;
    CondVar changed;
    bool waiting = false;  // under mutex
    std::thread waiter([&] {
        StopFlag::Watch watch(flag, mutex, changed);
        MutexLock lock(mutex);
        waiting = true;
        changed.notifyAll();
        while (!flag.stopped()) changed.wait(mutex);
    });
    {
        // Once the waiter said so, it holds the mutex until it sleeps in its wait.
        MutexLock lock(mutex);
        while (!waiting) changed.wait(mutex);
    }
    flag.stop();
    waiter.join();
    SUCCEED();
}
