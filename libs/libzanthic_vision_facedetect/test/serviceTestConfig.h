#pragma once
// The configuration the service tests run with: the test broker, topics of
// the test's own, the programs' detector defaults (FaceDetectConfig's: the
// default cascade and its parameters), and one list per frame (the tests
// count lists against the frames they publish).
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/vision/FaceDetectConfig.h"

inline FaceDetectConfig serviceTestConfig(const zanthic::testing::BrokerEnv& broker) {
    FaceDetectConfig config;
    config.brokerAddress = broker.address;
    config.connectionOptions = broker.options;
    config.imageAddress = zanthic::testing::topicAddress(zanthic::testing::uniqueName("fd-images"));
    config.regionsAddress =
        zanthic::testing::topicAddress(zanthic::testing::uniqueName("fd-regions"));
    config.everyFrame = true;
    return config;
}
