// The fixed addresses are joined from a node name and the options at compile
// time; here they are checked against the text the peers expect on the wire.
#include "zanthic/topology.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct AddressCase {
    const char* made;
    const char* expected;
};

TEST(Topology, fixedAddressesAreTheNodeNameAndItsOptionsExactly) {
    const AddressCase cases[] = {
        {kVideoTopicAddress, "vision.VideoTopic1; {create: always, node: {type: topic}}"},
        {kFaceTopicAddress, "vision.FaceTopic1; {create: always, node: {type: topic}}"},
        {kCamCmdQueueAddress, "vision.CamCmdQueue1; {create: always, node: {type: queue}}"},
        {kFaceCmdQueueAddress, "vision.FaceCmdQueue1; {create: always, node: {type: queue}}"},
    };
    for (const AddressCase& c : cases) EXPECT_STREQ(c.made, c.expected);
}

TEST(Topology, buildersMakeTheSameFormAsTheFixedAddresses) {
    using namespace zanthic::topology;
    EXPECT_EQ(topicAddress(kVideoTopicName), kVideoTopicAddress);
    EXPECT_EQ(topicAddress(kFaceTopicName), kFaceTopicAddress);
    EXPECT_EQ(queueAddress(kCamCmdQueueName), kCamCmdQueueAddress);
    EXPECT_EQ(queueAddress(kFaceCmdQueueName), kFaceCmdQueueAddress);
    EXPECT_EQ(queueAddress("test.q"), "test.q; {create: always, node: {type: queue}}");
}

}  // namespace
