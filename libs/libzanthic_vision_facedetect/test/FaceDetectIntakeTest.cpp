// The face detector's intake through the real broker: cameras served in
// turn, frames without ids each detected, and restarts that leave nothing
// behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "BrokerQueues.h"
#include "qpid/messaging/Duration.h"
#include "serviceTestConfig.h"
#include "zanthic/AQStream.h"
#include "zanthic/messageCodec.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/vision/FaceDetectService.h"
#include "zanthic/vision/imageUtils.h"

namespace {

using zanthic::FaceDetectService;

size_t threadsOfThisProcess() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Receivers on the broker that subscribe to topic, or -1 when rabbitmqctl
// cannot reach the test broker.
long topicConsumers(const std::string& topic) {
    const auto bindings =
        broker_queues::brokerCtl("list_bindings --no-table-headers routing_key destination_name");
    const auto consumers =
        broker_queues::brokerCtl("list_consumers --no-table-headers queue_name");
    if (!bindings || !consumers) return -1;
    std::set<std::string> queues;
    std::istringstream rows(*bindings);
    for (std::string key, queue; rows >> key >> queue;)
        if (key == topic) queues.insert(queue);
    std::istringstream lines(*consumers);
    long count = 0;
    for (std::string queue; lines >> queue;) count += long(queues.count(queue));
    return count;
}

class FaceDetectIntakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
        config = serviceTestConfig(broker);
        config.everyFrame = false;  // skip stale frames, as a host does by default
        peer.reset(new zanthic::AQStream(broker.address.c_str(), broker.options.c_str()));
        ASSERT_TRUE(peer->connect());
        regions.reset(peer->createReceiver(config.regionsAddress.c_str()));
        images.reset(peer->createSender(config.imageAddress.c_str()));
    }

    // A small grey frame of camera sourceId, with message-id id unless it is
    // empty, made at creationTime.
    void publish(const std::string& sourceId, const std::string& id, int64_t creationTime = 0) {
        cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(128));
        IplImage image = cvIplImage(grey);
        std::unique_ptr<ImageRecord> record(packImage(&image));
        record->sourceId = sourceId;
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        message.setContentType(kImageRecordContentType);
        if (!id.empty()) message.setMessageId(id);
        if (creationTime) message.setCreationTime(creationTime);
        images->sender.send(message, true);
    }

    // The next list's message, or false when none comes within timeoutMs.
    bool nextList(int timeoutMs = 15000) {
        if (!regions->receiver.fetch(regions->message, qpid::messaging::Duration(timeoutMs)))
            return false;
        regions->session->acknowledge(regions->message, false);
        return true;
    }
    std::string listSourceId() {
        std::unique_ptr<ImageRegionListRecord> list(
            unpackMessage<ImageRegionListRecord>(regions->message));
        return list ? list->sourceId : std::string("(undecodable)");
    }

    zanthic::testing::BrokerEnv broker;
    FaceDetectConfig config{};
    zanthic::testing::CaptureStdout out;
    std::unique_ptr<FaceDetectService> service{new FaceDetectService()};
    std::unique_ptr<zanthic::AQStream> peer;
    std::unique_ptr<zanthic::AQReceiver> regions;
    std::unique_ptr<zanthic::AQSender> images;
};

// Two cameras on one topic, one sending three frames for the other's one,
// all faster than they are detected: each gets half of the lists.
TEST_F(FaceDetectIntakeTest, aCameraThatSendsThreeTimesTheFramesGetsNoLargerShare) {
    constexpr int kDetections = 30;
    ASSERT_TRUE(service->initialize(&config));
    service->_start();
    service->threadSafeWorker();  // nothing yet; its fetch opens the receiver's window
    int sent = 0;
    service->beforeDetection = [&] {
        // While a frame is detected the quiet camera sends one, the busy one three.
        publish("quiet", "quiet:" + std::to_string(sent));
        for (int i = 0; i < 3; ++i) publish("busy", "busy:" + std::to_string(sent) + ":" + std::to_string(i));
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    };
    publish("quiet", "quiet:first");
    std::map<std::string, int> lists;
    for (int i = 0; i < kDetections; ++i) {
        service->threadSafeWorker();
        ASSERT_TRUE(nextList()) << "no list for detection " << i;
        ++lists[listSourceId()];
    }
    const int quiet = lists["quiet"], busy = lists["busy"];
    EXPECT_EQ(quiet + busy, kDetections);
    EXPECT_LE(std::abs(quiet - busy), 0.2 * std::max(quiet, busy))
        << "quiet " << quiet << " lists, busy " << busy;
    EXPECT_EQ(service->detectionsBySource().of("quiet"), uint64_t(quiet));
    EXPECT_EQ(service->detectionsBySource().of("busy"), uint64_t(busy));
    EXPECT_GT(service->getSkippedFrames(), uint64_t(kDetections)) << "the busy camera's stale frames";
}

// A camera that sets no message-id: ten frames back to back, faster than
// they are detected, give ten lists in their order.
TEST_F(FaceDetectIntakeTest, framesWithoutIdsEachGetTheirListInOrder) {
    constexpr int kFrames = 10;
    constexpr int64_t kMadeAt = 1766000000000;
    service->beforeDetection = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    ASSERT_TRUE(service->initialize(&config));
    service->start();
    for (int n = 1; n <= kFrames; ++n) publish("cam0", "", kMadeAt + n);
    for (int n = 1; n <= kFrames; ++n) {
        ASSERT_TRUE(nextList()) << "no list for frame " << n;
        EXPECT_EQ(regions->message.getCreationTime(), kMadeAt + n) << "list " << n;
        EXPECT_EQ(regions->message.getCorrelationId(), "");
    }
    EXPECT_FALSE(nextList(300)) << "a list too many";
    service->stop();
    EXPECT_EQ(service->getSkippedFrames(), 0u);
    EXPECT_EQ(service->getDetectedFrames(), uint64_t(kFrames));
}

// Started again and again, after a stop and after its loop ended by itself
// (as a detector that lost its cascade ends it): the threads, the links on
// the broker and the memory stay as they were after the first start.
TEST_F(FaceDetectIntakeTest, restartsLeaveNoThreadsLinksOrMemoryBehind) {
    constexpr int kRestarts = 50;
    ASSERT_TRUE(service->initialize(&config));
    service->start();
    const size_t threads = threadsOfThisProcess();
    const std::string topic = config.imageAddress.substr(0, config.imageAddress.find(';'));
    long rssAfterWarmUp = 0;
    for (int i = 1; i <= kRestarts; ++i) {
        if (i % 2) {
            service->stop();
            service->start();
        } else {
            service->running = false;  // the loop ends by itself
            service->command(START);
        }
        ASSERT_TRUE(service->running) << "restart " << i;
        if (i == 5) rssAfterWarmUp = residentKiB();
    }
    EXPECT_EQ(threadsOfThisProcess(), threads);
    // The broker lets a closed receiver go within a moment.
    long consumers = topicConsumers(topic);
    for (int waited = 0; consumers > 1 && waited < 3000; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        consumers = topicConsumers(topic);
    }
    if (consumers >= 0) {
        EXPECT_EQ(consumers, 1) << "receivers of the image topic on the broker";
    }
    EXPECT_LT(residentKiB() - rssAfterWarmUp, 32 * 1024) << "KiB more after the restarts";
    // And it still detects.
    publish("cam0", "cam0:after");
    ASSERT_TRUE(nextList());
    EXPECT_EQ(regions->message.getCorrelationId(), "cam0:after");
    service->stop();
}

}  // namespace
