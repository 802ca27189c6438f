// drainArrived empties the subscription on the broker, not only the window,
// also while the caller holds part of the window unacknowledged.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qpid/messaging/Duration.h"
#include "zanthic/AQStream.h"
#include "zanthic/ArrivedDrain.h"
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
        for (int i = 0; i < kBacklog; ++i)
            out->sender.send(Message("m" + std::to_string(i)), true);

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
        zanthic::drainArrived(*in, [&](Message& m) { taken.push_back(m.getContent()); },
                              limits);
        ASSERT_EQ(taken.size(), size_t(kBacklog - held));
        EXPECT_EQ(taken.front(), "m" + std::to_string(held));
        EXPECT_EQ(taken.back(), "m" + std::to_string(kBacklog - 1));
        in->session->acknowledge(false);
        Message none;
        EXPECT_FALSE(in->receiver.fetch(none, Duration(300))) << "the queue is empty";
    }
}

}  // namespace
