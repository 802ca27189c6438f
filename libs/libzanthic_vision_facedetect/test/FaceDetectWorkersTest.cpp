// Several detecting workers through the real broker: two cameras on one
// detector, skipping stale frames or in a pool; each camera's lists in order,
// one at most per frame, detections overlapping, and no thread left at stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "qpid/messaging/Duration.h"
#include "processThreads.h"
#include "serviceTestConfig.h"
#include "zanthic/AQStream.h"
#include "zanthic/messageCodec.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/topology.h"
#include "zanthic/vision/FaceDetectService.h"
#include "zanthic/vision/imageUtils.h"

namespace {

constexpr int kFramesPerCamera = 12;

// A camera id no other run uses (a source id holds no dots).
std::string uniqueSourceId(const char* stem) {
    std::string id = zanthic::testing::uniqueName(stem);
    std::replace(id.begin(), id.end(), '.', '-');
    return id;
}

struct WorkersCase {
    const char* name;
    bool pool;
    bool everyFrame;  // without a pool: one list per frame the topic hands over
};

void PrintTo(const WorkersCase& c, std::ostream* os) {
    *os << c.name;
}

class FaceDetectWorkers : public ::testing::TestWithParam<WorkersCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
        config = serviceTestConfig(broker);
        config.workers = 2;
        config.pool = GetParam().pool;
        config.everyFrame = GetParam().everyFrame;
        if (config.pool)
            config.imageAddress =
                zanthic::testing::queueAddress(zanthic::testing::uniqueName("fd-pool"));
        peer.reset(new zanthic::AQStream(broker.address.c_str(), broker.options.c_str()));
        ASSERT_TRUE(peer->connect());
        cameras = {uniqueSourceId("camA"), uniqueSourceId("camB")};
        // Subscribed before anything is published: a topic keeps nothing for later receivers.
        if (config.pool)
            for (const std::string& camera : cameras)
                lists.emplace_back(
                    peer->createReceiver(zanthic::topology::faceTopicAddress(camera).c_str()));
        else
            lists.emplace_back(peer->createReceiver(config.regionsAddress.c_str()));
        images.reset(peer->createSender(config.imageAddress.c_str()));
    }

    // Frame n of camera: message-id CAMERA:n.
    void publish(const std::string& camera, int n) {
        const cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(128));
        IplImage image = cvIplImage(grey);
        std::unique_ptr<ImageRecord> record(packImage(&image));
        record->sourceId = camera;
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        message.setContentType(kImageRecordContentType);
        message.setMessageId(camera + ":" + std::to_string(n));
        images->sender.send(message, true);
    }

    // The frame numbers of each camera's lists, in their order, until none
    // came for quietMs.
    std::map<std::string, std::vector<int>> collect(int quietMs) {
        std::map<std::string, std::vector<int>> numbers;
        for (bool any = true; any;) {
            any = false;
            for (auto& receiver : lists) {
                if (!receiver->receiver.fetch(receiver->message,
                                              qpid::messaging::Duration(quietMs / 2)))
                    continue;
                receiver->session->acknowledge(receiver->message, false);
                any = true;
                const std::string id = receiver->message.getCorrelationId();
                const size_t colon = id.rfind(':');
                numbers[id.substr(0, colon)].push_back(std::stoi(id.substr(colon + 1)));
            }
        }
        return numbers;
    }

    zanthic::testing::BrokerEnv broker;
    FaceDetectConfig config{};
    zanthic::testing::CaptureStdout out;
    std::unique_ptr<zanthic::FaceDetectService> service{new zanthic::FaceDetectService()};
    std::unique_ptr<zanthic::AQStream> peer;
    std::vector<std::string> cameras;
    std::vector<std::unique_ptr<zanthic::AQReceiver>> lists;
    std::unique_ptr<zanthic::AQSender> images;
};

TEST_P(FaceDetectWorkers, twoCamerasGetTheirListsInOrderWithDetectionsOverlapping) {
    ASSERT_TRUE(service->initialize(&config));
    const size_t threadsBefore = threadsOfThisProcess();
    // Each detection lasts a while, so that frames queue up and the two
    // workers have one at once.
    std::atomic<int> detecting{0}, mostAtOnce{0};
    service->beforeDetection = [&] {
        const int now = ++detecting;
        int most = mostAtOnce;
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        --detecting;
    };
    service->start();
    for (int n = 1; n <= kFramesPerCamera; ++n)
        for (const std::string& camera : cameras) publish(camera, n);
    const std::map<std::string, std::vector<int>> numbers = collect(1500);
    service->stop();
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore) << "a worker's thread outlived the stop";

    size_t total = 0;
    for (const std::string& camera : cameras) {
        const auto it = numbers.find(camera);
        ASSERT_NE(it, numbers.end()) << "no list for " << camera;
        const std::vector<int>& got = it->second;
        total += got.size();
        // Rising: in order, and never two lists for one frame.
        EXPECT_TRUE(std::adjacent_find(got.begin(), got.end(), std::greater_equal<int>()) ==
                    got.end())
            << camera << " lists out of order or repeated";
        // The newest frame always gets its list; in a pool every frame does.
        EXPECT_EQ(got.back(), kFramesPerCamera) << camera;
        if (config.pool) {
            EXPECT_EQ(got.size(), size_t(kFramesPerCamera)) << camera;
        }
    }
    EXPECT_EQ(numbers.size(), cameras.size()) << "lists for a camera that sent nothing";
    EXPECT_EQ(service->getDetectedFrames(), total);
    EXPECT_EQ(mostAtOnce.load(), 2) << "the two workers never detected at once";
}

INSTANTIATE_TEST_SUITE_P(Modes, FaceDetectWorkers,
                         ::testing::Values(WorkersCase{"skippingStaleFrames", false, false},
                                           WorkersCase{"keepingEveryFrame", false, true},
                                           WorkersCase{"inAPool", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
