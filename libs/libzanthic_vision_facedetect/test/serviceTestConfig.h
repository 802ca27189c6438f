#pragma once
// The configuration the service tests run with: the test broker, topics of
// the test's own, the default cascade and parameters, and one list per frame
// (the tests count lists against the frames they publish).
#include "haarTestSupport.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/vision/FaceDetectConfig.h"

inline FaceDetectConfig serviceTestConfig(const zanthic::testing::BrokerEnv& broker) {
    FaceDetectConfig config{};
    config.brokerAddress = broker.address;
    config.connectionOptions = broker.options;
    config.imageAddress = zanthic::testing::topicAddress(zanthic::testing::uniqueName("fd-images"));
    config.regionsAddress =
        zanthic::testing::topicAddress(zanthic::testing::uniqueName("fd-regions"));
    config.cascadePath = haar_test::haarFrontalFaceAlt();
    config.scaleFactor = 1.1;
    config.minNeighbors = 3;
    config.flags = CV_HAAR_SCALE_IMAGE;
    config.minWidth = 30;
    config.minHeight = 30;
    config.everyFrame = true;
    return config;
}
