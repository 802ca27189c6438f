#pragma once
// The broker that scripts/test started: address and connection options from
// ZANTHIC_BROKER and ZANTHIC_CONNECTION_OPTIONS_FILE (or ZANTHIC_CONNECTION_OPTIONS).
// Against a cluster ZANTHIC_BROKER lists its nodes; tests that do not fail
// over connect to the first.
#include <string>

#include "zanthic/topology.h"

namespace zanthic {
namespace testing {

struct BrokerEnv {
    std::string address;    // host:port: the first node of a broker list
    std::string addresses;  // the whole list, host:port,host:port (one node: the same)
    std::string options;    // Qpid connection-options map text
    std::string optionsFile;
};

// Fails the calling test (ADD_FAILURE) and returns false when no broker is configured.
bool brokerEnv(BrokerEnv& out);

// A name no other test run uses, for queues and topics of one test.
std::string uniqueName(const std::string& stem);

// Address strings in the system's form, for the names above.
using zanthic::topology::queueAddress;
using zanthic::topology::topicAddress;

}  // namespace testing
}  // namespace zanthic
