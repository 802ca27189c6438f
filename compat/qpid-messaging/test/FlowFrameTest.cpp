// A receiver with a window tops it up in steps: one flow frame for several
// messages, also when every fetch waits for its message. Without a window
// each fetch still asks for its one message. A stream flat out never grants
// credit below zero, and never stalls, though the broker sends more than the
// credit allowed now and then. The flow frames are counted from Proton's
// frame trace of the connections the test opens.
#include <proton/logger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "BrokerFixture.h"
#include "zanthic/common/Mutex.h"

namespace qpid_test {
namespace {

using zanthic::common::CondVar;
using zanthic::common::Mutex;
using zanthic::common::MutexLock;

std::atomic<int> flowsSent{0};
std::atomic<int> flowsBelowZero{0};  // a link-credit that is a negative count, as 32 bits

void countFlows(intptr_t, pn_log_subsystem_t, pn_log_level_t level, const char* message) {
    if (level != PN_LEVEL_FRAME || !message || !std::strstr(message, "-> @flow(")) return;
    ++flowsSent;
    const char* credit = std::strstr(message, "link-credit=");
    if (credit && std::strtoul(credit + std::strlen("link-credit="), nullptr, 0) >= 0x80000000ul)
        ++flowsBelowZero;
}

// Counts the flow frames of the connections opened while it lives: each
// transport takes its logger from the default one when it is made.
class FlowCount {
  public:
    FlowCount()
        : sink_(pn_logger_get_log_sink(pn_default_logger())),
          context_(pn_logger_get_log_sink_context(pn_default_logger())) {
        flowsSent = 0;
        flowsBelowZero = 0;
        pn_logger_set_log_sink(pn_default_logger(), countFlows, 0);
        pn_logger_set_mask(pn_default_logger(), PN_SUBSYSTEM_AMQP, PN_LEVEL_FRAME);
    }
    ~FlowCount() {
        pn_logger_reset_mask(pn_default_logger(), PN_SUBSYSTEM_AMQP, PN_LEVEL_FRAME);
        pn_logger_set_log_sink(pn_default_logger(), sink_, context_);
    }
    int flows() const { return flowsSent; }
    int flowsGrantingBelowZero() const { return flowsBelowZero; }

  private:
    pn_log_sink_t sink_;
    intptr_t context_;
};

class FlowFrameTest : public BrokerTest {};

TEST_F(FlowFrameTest, windowsAreToppedUpInStepsWhileEveryFetchWaits) {
    constexpr int kMessages = 32;
    struct Case {
        const char* name;
        bool topic;
        int capacity;
        int fewestFlows, mostFlows;
    } cases[] = {
        // 16 at the first fetch, then 4 after every 4 taken.
        {"a window of 16", true, 16, 2, kMessages / 4 + 2},
        {"no window: each fetch asks for its message", false, 0, kMessages, kMessages + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowCount count;
        const std::string name = uniqueName("flows");
        const std::string address = c.topic ? topicAddress(name) : queueAddress(name);
        qpid::messaging::Connection receiving, sending;
        auto receiverSession = openSession(receiving);
        auto receiver = receiverSession.createReceiver(address);
        receiver.setCapacity(static_cast<uint32_t>(c.capacity));
        auto sender = openSession(sending).createSender(address);

        Mutex mutex;
        CondVar changed;
        int taken = 0;
        std::thread fetching([&] {
            Message m;
            for (int i = 0; i < kMessages && receiver.fetch(m, Duration::SECOND * 5); ++i) {
                receiverSession.acknowledge(m);
                MutexLock lock(mutex);
                ++taken;
                changed.notifyAll();
            }
        });
        // Each message goes once the one before it is taken, so every fetch waits for it.
        for (int i = 0; i < kMessages; ++i) {
            sender.send(textMessage("m" + std::to_string(i)), true);
            MutexLock lock(mutex);
            const auto deadline = CondVar::Clock::now() + std::chrono::seconds(5);
            while (taken <= i && changed.waitUntil(mutex, deadline)) {
            }
            if (taken <= i) break;
        }
        fetching.join();
        EXPECT_EQ(taken, kMessages);
        const int flows = count.flows();
        EXPECT_GE(flows, c.fewestFlows);
        EXPECT_LE(flows, c.mostFlows);
        sending.close();
        receiving.close();
    }
}

// The broker sends more than the credit allowed when a flow crosses
// deliveries on their way, which a stream flat out makes likely: the
// receiver must grant from what the link holds then, else its flows carry a
// negative credit, or it counts credit out that the broker does not have and
// stalls.
TEST_F(FlowFrameTest, aStreamFlatOutGrantsNoCreditBelowZeroAndNeverStalls) {
    constexpr int kMessages = 2000;
    FlowCount count;
    const std::string address = queueAddress(uniqueName("flat-out"));
    qpid::messaging::Connection receiving, sending;
    auto receiverSession = openSession(receiving);
    auto receiver = receiverSession.createReceiver(address);
    receiver.setCapacity(10);
    auto sender = openSession(sending).createSender(address);
    sender.setCapacity(8);

    const Message out(patternedBody(12288));
    std::thread producing([&] {
        for (int i = 0; i < kMessages; ++i) sender.send(out, false);
        sender.send(out, true);  // one more, confirmed: every one before it is at the broker
    });
    int taken = 0;
    Message m;
    while (taken < kMessages + 1 && receiver.fetch(m, Duration::SECOND * 5)) {
        receiverSession.acknowledge(m, false);
        ++taken;
    }
    producing.join();
    EXPECT_EQ(taken, kMessages + 1) << "the receiver stalled";
    EXPECT_EQ(count.flowsGrantingBelowZero(), 0) << "of " << count.flows() << " flows";
    sending.close();
    receiving.close();
}

}  // namespace
}  // namespace qpid_test
