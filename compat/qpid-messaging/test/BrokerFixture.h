#pragma once
// A connection and session on the test broker, made per test.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "qpid/messaging/Connection.h"
#include "qpid/messaging/Session.h"
#include "zanthic/testing/BrokerEnv.h"

namespace qpid_test {

// What every test of the layer names.
using qpid::messaging::Duration;
using qpid::messaging::Message;
using zanthic::testing::queueAddress;
using zanthic::testing::topicAddress;
using zanthic::testing::uniqueName;

class BrokerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Another open connection and session on the same broker.
    qpid::messaging::Session openSession(qpid::messaging::Connection& connection);

    zanthic::testing::BrokerEnv broker;
    qpid::messaging::Connection connection;
    qpid::messaging::Session session;
};

qpid::messaging::Message textMessage(const std::string& text);

// size bytes that differ from one seed to the next and along the body, so
// that a stale or shifted byte shows.
std::string patternedBody(size_t size, int seed = 0);

}  // namespace qpid_test
