// A sender with a full window on a connection whose peer stops answering
// (a partition: no packet comes back, the socket stays open). The heartbeat
// finds the peer silent, and the connection must go over to the next address
// of its list then, although megabytes of its output can no longer be
// written; the messages not settled go again, so each arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "StallingLink.h"
#include "qpid/messaging/Connection.h"
#include "qpid/messaging/Receiver.h"
#include "qpid/messaging/Sender.h"
#include "qpid/messaging/Session.h"
#include "zanthic/testing/BrokerEnv.h"

namespace qpid_test {
namespace {

using qpid::messaging::Duration;
using qpid::messaging::Message;
using Clock = std::chrono::steady_clock;

std::string bodyOf(int i) {
    return std::string(2 * 1024 * 1024, static_cast<char>('a' + i));
}

TEST(StalledLinkTest, aFullWindowToAPeerThatStopsAnsweringFailsOverWithinTheHeartbeat) {
    zanthic::testing::BrokerEnv broker;
    if (!zanthic::testing::brokerEnv(broker)) return;
    StallingLink link(broker.address);
    ASSERT_TRUE(link.listening());
    const double heartbeat = 2;
    std::string options = broker.options;
    options.erase(options.find_last_of('}'));
    options += ", reconnect: true, heartbeat: 2}";
    qpid::messaging::Connection c(link.address() + "," + broker.address, options);
    c.open();
    auto session = c.createSession();
    const std::string address =
        zanthic::testing::queueAddress(zanthic::testing::uniqueName("stalled-link"));
    qpid::messaging::Connection direct(broker.address, broker.options);
    direct.open();
    auto directSession = direct.createSession();
    auto receiver = directSession.createReceiver(address);
    auto sender = session.createSender(address);
    const uint32_t window = 8;
    sender.setCapacity(window);
    sender.setCapacityBytes(0);
    sender.send(Message("through the link"), true);

    // 16 MB: far more than the socket buffers between the client and the link take.
    link.stall();
    const auto stalled = Clock::now();
    for (uint32_t i = 0; i < window; ++i) sender.sendTracked(Message(bodyOf(i)));
    size_t settled = 0;
    const auto deadline = stalled + std::chrono::seconds(30);
    while (settled < window && Clock::now() < deadline) {
        for (const auto& s : sender.takeSettlements()) {
            EXPECT_TRUE(s.accepted) << s.refusal;
            ++settled;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - stalled).count();
    ASSERT_EQ(settled, size_t(window)) << "after " << seconds << " s";
    // The heartbeat, the grace of a check or two, the reconnect and the resend.
    EXPECT_LT(seconds, heartbeat + 8) << "settled only after " << seconds << " s";
    EXPECT_EQ(c.reconnects(), 1u);

    Message m;
    ASSERT_TRUE(receiver.fetch(m, Duration::SECOND * 5));
    EXPECT_EQ(m.getContent(), "through the link");
    std::vector<bool> seen(window, false);
    while (receiver.fetch(m, Duration::SECOND * 2)) {
        const std::string& body = m.getContent();
        ASSERT_EQ(body.size(), bodyOf(0).size());
        const int i = body[0] - 'a';
        ASSERT_TRUE(i >= 0 && i < int(window)) << i;
        EXPECT_EQ(body, bodyOf(i));
        seen[i] = true;
    }
    directSession.acknowledge(true);
    for (uint32_t i = 0; i < window; ++i) EXPECT_TRUE(seen[i]) << "message " << i << " lost";
    c.close();
    direct.close();
}

}  // namespace
}  // namespace qpid_test
