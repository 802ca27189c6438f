// Long run: images through the face detection service, with the resident
// memory of the process watched after a warm-up.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "haarTestSupport.h"
#include "qpid/messaging/Duration.h"
#include "serviceTestConfig.h"
#include "zanthic/AQStream.h"
#include "zanthic/messageCodec.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/topology.h"
#include "zanthic/vision/FaceDetectService.h"
#include "zanthic/vision/imageUtils.h"

namespace {

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(FaceDetectServiceSoak, memoryStaysFlatOverManyImages) {
    zanthic::testing::BrokerEnv broker;
    ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
    FaceDetectConfig config = serviceTestConfig(broker);
    config.minWidth = 60;  // a faster search: the run is about memory, not faces
    config.minHeight = 60;

    zanthic::AQStream peer(broker.address.c_str(), broker.options.c_str());
    ASSERT_TRUE(peer.connect());
    std::unique_ptr<zanthic::AQReceiver> regions(
        peer.createReceiver(config.regionsAddress.c_str()));
    std::unique_ptr<zanthic::AQSender> images(peer.createSender(config.imageAddress.c_str()));
    zanthic::testing::CaptureStdout quiet;
    zanthic::FaceDetectService service;
    ASSERT_TRUE(service.initialize(&config));
    service.start();

    const cv::Mat photo = haar_test::photo("astronaut640");
    IplImage image = cvIplImage(photo);
    std::unique_ptr<ImageRecord> record(packImage(&image));
    qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
    message.setContentType(kImageRecordContentType);
    // Each image and its list go one after the other, so that nothing queues up.
    const auto roundTrips = [&](int count) {
        for (int i = 0; i < count; ++i) {
            images->sender.send(message, true);
            if (!regions->receiver.fetch(regions->message, qpid::messaging::Duration(15000)))
                return false;
            regions->session->acknowledge(regions->message, false);
            quiet.clear();
        }
        return true;
    };
    ASSERT_TRUE(roundTrips(50));  // warm-up: OpenCV's and the broker layer's buffers
    const long warm = residentKiB();
    ASSERT_TRUE(roundTrips(400));
    const long grown = residentKiB() - warm;
    RecordProperty("residentGrowthKiB", std::to_string(grown));
    service.stop();
    // Each frame takes over 2 MB (message, record, image); 400 leaked ones would be 800 MB.
    EXPECT_LT(grown, 16 * 1024) << "resident memory grew by " << grown << " KiB";
}

}  // namespace
