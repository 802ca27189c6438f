// A receiver with a prefetch window never holds more messages than its
// capacity, counting those fetched and not yet acknowledged: a stuck or slow
// application cannot pull the broker's backlog into its memory.
#include <gtest/gtest.h>

#include <string>

#include "BrokerFixture.h"

namespace qpid_test {
namespace {

class WindowTest : public BrokerTest {};

TEST_F(WindowTest, unacknowledgedMessagesCountAgainstTheCapacity) {
    const std::string address = topicAddress(uniqueName("window"));
    auto receiver = session.createReceiver(address);
    receiver.setCapacity(4);
    qpid::messaging::Connection other;
    auto sender = openSession(other).createSender(address);
    Message m;
    EXPECT_FALSE(receiver.fetch(m, Duration(100)));  // opens the window
    // Eight: the broker keeps four ready for a subscriber and drops older ones.
    for (int i = 0; i < 8; ++i) sender.send(textMessage("m" + std::to_string(i)), true);

    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(receiver.fetch(m, Duration::SECOND * 5)) << i;
        EXPECT_EQ(m.getContent(), "m" + std::to_string(i));
    }
    EXPECT_FALSE(receiver.fetch(m, Duration(500))) << "a fifth while four are held";
    EXPECT_EQ(receiver.getAvailable(), 0u);

    session.acknowledge(true);
    for (int i = 4; i < 8; ++i) {
        ASSERT_TRUE(receiver.fetch(m, Duration::SECOND * 5)) << i;
        EXPECT_EQ(m.getContent(), "m" + std::to_string(i));
        session.acknowledge(m, true);  // one at a time opens the window as well
    }
    EXPECT_FALSE(receiver.fetch(m, Duration(300)));
}

}  // namespace
}  // namespace qpid_test
