// Senders and receivers fill the same Proton messages and buffers again for
// later bodies: nothing of an earlier message may show in a later one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BrokerFixture.h"

namespace qpid_test {
namespace {

class BufferReuseTest : public BrokerTest {};

TEST_F(BufferReuseTest, bodiesOfChangingSizeArriveByteExact) {
    // Shrinking after a frame, empty, and growing beyond what the buffers held.
    const std::vector<size_t> sizes = {921617, 3, 0, 921617, 2 * 921617 + 5, 1, 921616};
    for (bool sync : {true, false}) {
        const std::string address = queueAddress(uniqueName(sync ? "reuse-sync" : "reuse-async"));
        auto sender = session.createSender(address);
        auto receiver = session.createReceiver(address);
        for (size_t i = 0; i < sizes.size(); ++i)
            sender.send(Message(patternedBody(sizes[i], static_cast<int>(i))), sync);
        Message same;  // fetched into again and again, as the display does
        for (size_t i = 0; i < sizes.size(); ++i) {
            Message fresh;
            Message& in = i % 2 ? fresh : same;
            ASSERT_TRUE(receiver.fetch(in, Duration::SECOND * 10)) << i;
            const std::string expected = patternedBody(sizes[i], static_cast<int>(i));
            ASSERT_EQ(in.getContentSize(), expected.size()) << "body " << i << " sync " << sync;
            EXPECT_TRUE(in.getContent() == expected) << "body " << i << " sync " << sync;
        }
        session.acknowledge(true);
    }
}

TEST_F(BufferReuseTest, aMessageCarriesOnlyItsOwnProperties) {
    struct Case {
        const char* content;
        const char* type;
        const char* id;
        const char* correlation;
        int64_t created;
    };
    const Case cases[] = {
        {"all set", "application/x-first", "id-1", "corr-1", 1700000000123},
        {"none set", "", "", "", 0},
        {"type and correlation", "text/plain", "", "corr-3", 0},
        {"id and time", "", "id-4", "", 1700000000456},
        {"none again", "", "", "", 0},
    };
    const std::string address = queueAddress(uniqueName("reuse-properties"));
    auto sender = session.createSender(address);
    auto receiver = session.createReceiver(address);
    // Sync: each send finds the message of the one before settled, ready to fill again.
    for (const Case& c : cases) {
        Message out(c.content);
        out.setContentType(c.type);
        out.setMessageId(c.id);
        out.setCorrelationId(c.correlation);
        out.setCreationTime(c.created);
        sender.send(out, true);
    }
    Message in;
    for (const Case& c : cases) {
        ASSERT_TRUE(receiver.fetch(in, Duration::SECOND * 5)) << c.content;
        EXPECT_EQ(in.getContent(), c.content);
        EXPECT_EQ(in.getContentType(), c.type) << c.content;
        EXPECT_EQ(in.getMessageId(), c.id) << c.content;
        EXPECT_EQ(in.getCorrelationId(), c.correlation) << c.content;
        EXPECT_EQ(in.getCreationTime(), c.created) << c.content;
    }
    session.acknowledge(true);
}

}  // namespace
}  // namespace qpid_test
