// A broker restart: with reconnect a sender and a receiver carry on; without
// it every call fails at once; with a reconnect time-out the connection gives up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qpid/messaging/Connection.h"
#include "qpid/messaging/Receiver.h"
#include "qpid/messaging/Sender.h"
#include "qpid/messaging/Session.h"
#include "qpid/messaging/exceptions.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/testing/PrivateBroker.h"

namespace qpid_test {

using zanthic::testing::PrivateBroker;
namespace {

using qpid::messaging::Connection;
using qpid::messaging::Duration;
using qpid::messaging::Message;
using Clock = std::chrono::steady_clock;

std::string withOptions(std::string options, const std::string& more) {
    options.erase(options.find_last_of('}'));
    return options + ", " + more + "}";
}

class RestartTest : public ::testing::Test {
  protected:
    // Starts the node and opens a sender and a receiver of a new queue on a
    // connection that reconnects soon after the node is back.
    void startWithQueue(const std::string& stem) {
        ASSERT_TRUE(broker.start()) << broker.log();
        address = zanthic::testing::queueAddress(zanthic::testing::uniqueName(stem));
        resilient =
            Connection(broker.address(),
                       withOptions(broker.options(), "reconnect: true, reconnect_interval_max: 1"));
        resilient.open();
        session = resilient.createSession();
        sender = session.createSender(address);
        receiver = session.createReceiver(address);
    }

    PrivateBroker broker;
    std::string address;
    Connection resilient;
    qpid::messaging::Session session;
    qpid::messaging::Sender sender;
    qpid::messaging::Receiver receiver;
};

TEST_F(RestartTest, senderAndReceiverCarryOnAfterBrokerRestart) {
    ASSERT_NO_FATAL_FAILURE(startWithQueue("restart"));
    const std::string topic =
        zanthic::testing::topicAddress(zanthic::testing::uniqueName("restart-topic"));
    auto topicSender = session.createSender(topic);
    auto topicReceiver = session.createReceiver(topic);
    Connection fragile(broker.address(), broker.options());
    fragile.open();
    auto fragileReceiver = fragile.createSession().createReceiver(address);
    // Gives up long before the node is back.
    Connection impatient(
        broker.address(),
        withOptions(broker.options(),
                    "reconnect: true, reconnect_timeout: 2, reconnect_interval_max: 0.5"));
    impatient.open();
    auto impatientSender = impatient.createSession().createSender(address);

    sender.send(Message("before"), true);
    Message m;
    ASSERT_TRUE(receiver.fetch(m, Duration::SECOND * 5));
    EXPECT_EQ(m.getContent(), "before");
    session.acknowledge(true);
    EXPECT_FALSE(receiver.fetch(m, Duration(100)));  // leaves a credit out over the restart

    EXPECT_EQ(resilient.reconnects(), 0u);
    EXPECT_TRUE(resilient.isUp());
    ASSERT_TRUE(broker.stop()) << broker.log();
    for (int call = 0; call < 2; ++call) {
        auto start = Clock::now();
        EXPECT_THROW(fragileReceiver.fetch(m, Duration::SECOND * 5),
                     qpid::messaging::TransportFailure);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    }
    EXPECT_FALSE(fragile.isOpen());
    EXPECT_TRUE(resilient.isOpen());
    EXPECT_FALSE(resilient.isUp());  // being restored is not open
    EXPECT_FALSE(receiver.fetch(m, Duration(200)));  // waits, does not fail
    auto start = Clock::now();
    EXPECT_THROW(impatientSender.send(Message("never"), true), qpid::messaging::TransportFailure);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(impatient.isOpen());

    ASSERT_TRUE(broker.start()) << broker.log();
    sender.send(Message("after"), true);
    ASSERT_TRUE(receiver.fetch(m, Duration::SECOND * 20));
    EXPECT_EQ(m.getContent(), "after");
    session.acknowledge(true);
    EXPECT_EQ(resilient.reconnects(), 1u);
    EXPECT_TRUE(resilient.isUp());
    EXPECT_EQ(fragile.reconnects(), 0u);
    // The topic receiver's queue went with the old node; it is bound anew.
    topicSender.send(Message("topic after"), true);
    ASSERT_TRUE(topicReceiver.fetch(m, Duration::SECOND * 20));
    EXPECT_EQ(m.getContent(), "topic after");
    session.acknowledge(true);
    resilient.close();
    fragile.close();
    impatient.close();
}

// Sends made while the node is down wait, and go out after the reconnect in
// the Proton messages they were filled into, properties and all; the first
// of them fills the message that carried the send before the outage.
TEST_F(RestartTest, sendsMadeInAnOutageGoOutWithTheirProperties) {
    ASSERT_NO_FATAL_FAILURE(startWithQueue("restart-resend"));
    Message before(std::string(921617, 'b'));
    before.setContentType("application/x-before");
    before.setMessageId("before");
    before.setCorrelationId("before-correlation");
    before.setCreationTime(1700000000001);
    sender.send(before, true);
    Message m;
    ASSERT_TRUE(receiver.fetch(m, Duration::SECOND * 5));
    session.acknowledge(true);

    ASSERT_TRUE(broker.stop()) << broker.log();
    const int count = 3;
    for (int i = 0; i < count; ++i) {
        Message out(std::string(921617 - i, static_cast<char>('0' + i)));
        if (i != 1) out.setMessageId("frame-" + std::to_string(i));
        if (i != 0) out.setCorrelationId("correlation-" + std::to_string(i));
        out.setCreationTime(1700000000100 + i);
        sender.send(out, false);  // waits on the sender for the connection
    }
    ASSERT_TRUE(broker.start()) << broker.log();
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(receiver.fetch(m, Duration::SECOND * 20)) << i;
        EXPECT_TRUE(m.getContent() == std::string(921617 - i, static_cast<char>('0' + i))) << i;
        EXPECT_EQ(m.getContentType(), "") << i;
        EXPECT_EQ(m.getMessageId(), i != 1 ? "frame-" + std::to_string(i) : "") << i;
        EXPECT_EQ(m.getCorrelationId(), i != 0 ? "correlation-" + std::to_string(i) : "") << i;
        EXPECT_EQ(m.getCreationTime(), 1700000000100 + i) << i;
    }
    session.acknowledge(true);
    resilient.close();
}

// A full window makes a send wait through an outage; what the broker had not
// settled when the connection went goes out again after the reconnect, in
// order, and each tracked send is settled once.
TEST_F(RestartTest, aFullWindowWaitsAndWhatWasNotSettledGoesOutAgain) {
    ASSERT_NO_FATAL_FAILURE(startWithQueue("restart-window"));
    constexpr uint32_t kWindow = 4;
    sender.setCapacity(kWindow);
    auto body = [](int i) { return std::to_string(i) + ":" + std::string(600000, 'f'); };
    std::vector<uint64_t> numbers;
    int sent = 0;
    // Large bodies sent as the node goes: some are on the wire, unsettled.
    for (; sent < int(kWindow); ++sent) numbers.push_back(sender.sendTracked(Message(body(sent))));
    ASSERT_TRUE(broker.stop()) << broker.log();
    while (sender.getUnsettled() < kWindow) numbers.push_back(sender.sendTracked(Message(body(sent++))));

    std::atomic<bool> returned{false};
    std::thread late([&] {
        numbers.push_back(sender.sendTracked(Message(body(sent))));
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(returned) << "a send into a full window waits";
    EXPECT_EQ(sender.getUnsettled(), kWindow);
    ASSERT_TRUE(broker.start()) << broker.log();
    late.join();
    ++sent;

    std::vector<qpid::messaging::Sender::Settlement> settled;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (settled.size() < numbers.size() && Clock::now() < deadline) {
        for (auto& one : sender.takeSettlements()) settled.push_back(std::move(one));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(settled.size(), numbers.size()) << "each tracked send is settled once";
    std::sort(settled.begin(), settled.end(),
              [](const auto& a, const auto& b) { return a.number < b.number; });
    for (size_t i = 0; i < settled.size(); ++i) {
        EXPECT_EQ(settled[i].number, numbers[i]) << i;
        EXPECT_TRUE(settled[i].accepted) << settled[i].refusal;
    }
    // What the old node accepted may have gone with it; from the first body
    // the new one holds, every later one is there, in order (a resent one may come twice).
    Message m;
    int previous = -1;
    while (receiver.fetch(m, Duration::SECOND * 5)) {
        const int index = std::stoi(m.getContent().substr(0, m.getContent().find(':')));
        if (previous >= 0) {
            EXPECT_GE(index, previous);
            EXPECT_LE(index, previous + 1);
        }
        previous = index;
        session.acknowledge(true);
        if (index == sent - 1) break;
    }
    EXPECT_EQ(previous, sent - 1) << "the last send arrived";
    resilient.close();
}

}  // namespace
}  // namespace qpid_test
