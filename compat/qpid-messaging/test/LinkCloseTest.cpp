// Closing a link returns once the broker answers the detach. RabbitMQ answers
// a closing detach with a plain one (closed not set), which must end the wait
// as a closing one does, long before the close time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "BrokerFixture.h"
#include "qpid/messaging/exceptions.h"

namespace qpid_test {
namespace {

class LinkCloseTest : public BrokerTest {};

TEST_F(LinkCloseTest, closeReturnsAsSoonAsTheBrokerAnswers) {
    const std::string topic = topicAddress(uniqueName("close"));
    const std::string queue = queueAddress(uniqueName("close"));
    struct Case {
        const char* what;
        std::function<void()> openAndClose;
    } cases[] = {
        {"topic receiver", [&] { session.createReceiver(topic).close(); }},
        {"queue receiver", [&] { session.createReceiver(queue).close(); }},
        {"topic sender", [&] { session.createSender(topic).close(); }},
        {"queue sender", [&] { session.createSender(queue).close(); }},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        c.openAndClose();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_LT(took.count(), 2000) << c.what << " took " << took.count() << " ms";
    }
    // The session and its other links go on after the closes.
    auto receiver = session.createReceiver(queue);
    session.createSender(queue).send(textMessage("after the closes"), true);
    EXPECT_EQ(receiver.fetch(Duration::SECOND * 5).getContent(), "after the closes");
}

TEST_F(LinkCloseTest, aClosedReceiverRefusesFetches) {
    auto receiver = session.createReceiver(topicAddress(uniqueName("closed")));
    receiver.close();
    EXPECT_THROW(receiver.fetch(Duration(100)), qpid::messaging::MessagingException);
}

}  // namespace
}  // namespace qpid_test
