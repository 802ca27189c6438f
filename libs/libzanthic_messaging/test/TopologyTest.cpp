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

TEST(Topology, eachCameraHasItsOwnCommandQueuesAndCam0KeepsTheFixedOnes) {
    using namespace zanthic::topology;
    EXPECT_EQ(camCmdQueueAddress("cam0"), kCamCmdQueueAddress);
    EXPECT_EQ(faceCmdQueueAddress("cam0"), kFaceCmdQueueAddress);
    EXPECT_EQ(camCmdQueueAddress("cam1"),
              "vision.CamCmdQueue1.cam1; {create: always, node: {type: queue}}");
    EXPECT_EQ(faceCmdQueueAddress("cam1"),
              "vision.FaceCmdQueue1.cam1; {create: always, node: {type: queue}}");
}

TEST(Topology, theCameraOfAVideoAddress) {
    const AddressCase cases[] = {
        {kVideoTopicAddress, "cam0"},
        {"vision.VideoTopic1", "cam0"},
        {"vision.VideoTopic1.cam1; {create: always, node: {type: topic}}", "cam1"},
        {"vision.VideoTopic1.door_2 ;{}", "door_2"},
        {"vision.VideoTopic1.", ""},
        {"vision.VideoTopic1.a.b", ""},
        {"vision.VideoTopic12", ""},
        {"vision.FacePool1; {create: never}", ""},
        {"", ""},
    };
    for (const AddressCase& c : cases)
        EXPECT_EQ(zanthic::topology::sourceIdOfVideoAddress(c.made), c.expected) << c.made;
}

}  // namespace
