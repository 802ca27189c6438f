// drainArrived empties the subscription on the broker, not only the window,
// also while the caller holds part of the window unacknowledged; and once it
// has, it ends however fast live messages keep coming.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qpid/messaging/Duration.h"
#include "zanthic/AQStream.h"
#include "zanthic/ArrivedDrain.h"
#include "zanthic/FrameAge.h"
#include "zanthic/testing/BrokerEnv.h"

namespace {

using qpid::messaging::Duration;
using qpid::messaging::Message;
using zanthic::testing::queueAddress;
using zanthic::testing::uniqueName;

constexpr int kWindow = 16;
constexpr int kBacklog = 60;

TEST(ArrivedDrainTest, takesTheBrokersBacklogWhateverTheCallerHolds) {
    zanthic::testing::BrokerEnv broker;
    if (!zanthic::testing::brokerEnv(broker)) GTEST_SKIP();
    // held: messages the caller fetched before the drain (as a detector does
    // its first frame) and keeps unacknowledged; 9 of 16 leave 7 in the
    // window, the rest on the broker.
    for (int held : {1, 9}) {
        SCOPED_TRACE("held " + std::to_string(held));
        zanthic::AQStream stream(broker.address.c_str(), broker.options.c_str());
        ASSERT_TRUE(stream.connect());
        const std::string address = queueAddress(uniqueName("arrived"));
        std::unique_ptr<zanthic::AQReceiver> in(stream.createReceiver(address.c_str()));
        in->receiver.setCapacity(kWindow);
        std::unique_ptr<zanthic::AQSender> out(stream.createSender(address.c_str()));
        for (int i = 0; i < kBacklog; ++i) out->sender.send(Message("m" + std::to_string(i)), true);

        std::vector<Message> kept(held);
        for (Message& m : kept) ASSERT_TRUE(in->receiver.fetch(m, Duration::SECOND * 5));
        // The window fills up to what the caller's holding leaves of it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (in->receiver.getAvailable() < uint32_t(kWindow - held) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        std::vector<std::string> taken;
        zanthic::ArrivedDrainLimits limits;
        limits.quiet = std::chrono::milliseconds(200);  // a loaded machine's round trip
        limits.longest = std::chrono::milliseconds(10000);
        zanthic::drainArrived(
            *in, [&](Message& m) { taken.push_back(m.getContent()); }, limits);
        ASSERT_EQ(taken.size(), size_t(kBacklog - held));
        EXPECT_EQ(taken.front(), "m" + std::to_string(held));
        EXPECT_EQ(taken.back(), "m" + std::to_string(kBacklog - 1));
        in->session->acknowledge(false);
        Message none;
        EXPECT_FALSE(in->receiver.fetch(none, Duration(300))) << "the queue is empty";
    }
}

// A camera far faster than the quiet time: once the pass meets a frame made
// after it began, it ends there rather than at the longest pass.
TEST(ArrivedDrainTest, endsAtLiveTrafficAfterTheBacklog) {
    zanthic::testing::BrokerEnv broker;
    if (!zanthic::testing::brokerEnv(broker)) GTEST_SKIP();
    zanthic::AQStream stream(broker.address.c_str(), broker.options.c_str());
    ASSERT_TRUE(stream.connect());
    const std::string address = queueAddress(uniqueName("live"));
    std::unique_ptr<zanthic::AQReceiver> in(stream.createReceiver(address.c_str()));
    in->receiver.setCapacity(kWindow);
    zanthic::AQStream camera(broker.address.c_str(), broker.options.c_str());
    ASSERT_TRUE(camera.connect());
    std::unique_ptr<zanthic::AQSender> out(camera.createSender(address.c_str()));
    for (int i = 0; i < kBacklog; ++i) out->sender.send(Message("m" + std::to_string(i)), true);
    Message first;
    ASSERT_TRUE(in->receiver.fetch(first, Duration::SECOND * 5));

    std::atomic<bool> live{true};
    std::thread sending([&] {
        for (int i = kBacklog; live; ++i) {
            Message frame("m" + std::to_string(i));
            frame.setCreationTime(zanthic::epochMillis());  // as a camera stamps its frames
            out->sender.send(frame, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::string> taken;
    zanthic::ArrivedDrainLimits limits;
    limits.quiet = std::chrono::milliseconds(200);
    limits.longest = std::chrono::milliseconds(10000);
    const auto start = std::chrono::steady_clock::now();
    zanthic::drainArrived(
        *in, [&](Message& m) { taken.push_back(m.getContent()); }, limits);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    live = false;
    sending.join();
    in->session->acknowledge(false);

    ASSERT_GE(taken.size(), size_t(kBacklog - 1)) << "the backlog goes first";
    EXPECT_EQ(taken.front(), "m1");
    EXPECT_LT(tookMs, 3000) << "the pass ran on with the live messages";
}

}  // namespace
