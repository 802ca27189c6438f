// Skip-stale against what a broker holds: frames that queued up on the
// detector's subscription, far more than its prefetch window, are all taken
// in one pass, and the newest is detected. On the project's broker, whose
// policy bounds each subscription, and on one without that bound, as a
// user's own broker is: the test lifts it from its own subscription.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "haarTestSupport.h"
#include "serviceTestConfig.h"
#include "zanthic/AQStream.h"
#include "zanthic/messageCodec.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/topology.h"
#include "zanthic/vision/FaceDetectService.h"
#include "zanthic/vision/imageUtils.h"

namespace {

using zanthic::FaceDetectService;
using Clock = std::chrono::steady_clock;

// rabbitmqctl against the test broker's node, in the environment of the
// directory scripts/broker started it from (ZANTHIC_BROKER_DIR): its output,
// or nothing when the node or the tool is not at hand.
std::optional<std::string> brokerCtl(const std::string& args) {
    const char* dir = std::getenv("ZANTHIC_BROKER_DIR");
    if (!dir || !*dir) return std::nullopt;
    std::ifstream state(std::string(dir) + "/node");
    std::string node, port, epmdPort;
    if (!(state >> node >> port >> epmdPort)) return std::nullopt;
    const std::string command = "HOME='" + std::string(dir) + "/home' ERL_EPMD_PORT=" + epmdPort +
                                " RABBITMQ_CTL_ERL_ARGS='-start_epmd false'"
                                " /usr/lib/rabbitmq/bin/rabbitmqctl -q -n '" +
                                node + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return output;
}

// The rows of a rabbitmqctl listing, each split at its tabs.
std::vector<std::vector<std::string>> rowsOf(const std::string& listing) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

// The subscription queue that the broker bound to topic, or empty.
std::string subscriptionOf(const std::string& topic) {
    const auto listing = brokerCtl("list_bindings --no-table-headers routing_key destination_name");
    if (!listing) return "";
    for (const auto& row : rowsOf(*listing))
        if (row.size() == 2 && row[0] == topic && row[1].rfind("amq.gen-", 0) == 0) return row[1];
    return "";
}

// A column of queue's row in list_queues, or -1.
long queueFigure(const std::string& queue, const std::string& column) {
    const auto listing = brokerCtl("list_queues --no-table-headers name " + column);
    if (!listing) return -1;
    for (const auto& row : rowsOf(*listing))
        if (row.size() == 2 && row[0] == queue) return std::stol(row[1]);
    return -1;
}

std::string policyOf(const std::string& queue) {
    const auto listing = brokerCtl("list_queues --no-table-headers name policy");
    if (!listing) return "";
    for (const auto& row : rowsOf(*listing))
        if (row.size() == 2 && row[0] == queue) return row[1];
    return "";
}

// A policy of higher priority than the project's, on one queue alone: it
// keeps the expiry and drops the length bound, for that queue only, so
// tests beside this one see the broker as it was.
class UnboundedQueue {
  public:
    explicit UnboundedQueue(const std::string& queue) : name_("test-unbounded-" + queue) {
        std::string pattern = "^";
        for (char c : queue) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
        ok_ = brokerCtl("set_policy --apply-to queues --priority 100 '" + name_ + "' '" +
                        pattern + "$' '{\"expires\":60000}'")
                  .has_value();
        for (int waited = 0; ok_ && policyOf(queue) != name_ && waited < 5000; waited += 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ok_ = ok_ && policyOf(queue) == name_;
    }
    ~UnboundedQueue() { brokerCtl("clear_policy '" + name_ + "'"); }
    bool ok() const { return ok_; }

  private:
    std::string name_;
    bool ok_ = false;
};

struct DrainCase {
    const char* name;
    bool lengthBound;  // the project's policy bounds the subscription
};

void PrintTo(const DrainCase& c, std::ostream* os) {
    *os << c.name;
}

class FaceDetectSkipDrain : public ::testing::TestWithParam<DrainCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
        config = serviceTestConfig(broker);
        config.everyFrame = false;
        config.imageAddress = zanthic::testing::topicAddress(topic);
        peer.reset(new zanthic::AQStream(broker.address.c_str(), broker.options.c_str()));
        ASSERT_TRUE(peer->connect());
        regions.reset(peer->createReceiver(config.regionsAddress.c_str()));
        images.reset(peer->createSender(config.imageAddress.c_str()));
    }

    void publish(const cv::Mat& photo, int n) {
        IplImage image = cvIplImage(photo);
        std::unique_ptr<ImageRecord> record(packImage(&image));
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        message.setContentType(kImageRecordContentType);
        message.setMessageId("cam0:drain:" + std::to_string(n));
        message.setCreationTime(1766000000000 + n);
        images->sender.send(message, true);
    }

    const std::string topic = zanthic::testing::uniqueName("fd-drain");
    zanthic::testing::BrokerEnv broker;
    FaceDetectConfig config{};
    zanthic::testing::CaptureStdout out;
    std::unique_ptr<FaceDetectService> service{new FaceDetectService()};
    std::unique_ptr<zanthic::AQStream> peer;
    std::unique_ptr<zanthic::AQReceiver> regions;
    std::unique_ptr<zanthic::AQSender> images;
};

TEST_P(FaceDetectSkipDrain, onePassTakesAllThatQueuedOnTheBrokerAndDetectsTheNewest) {
    const DrainCase& c = GetParam();
    constexpr int kFrames = 80;
    ASSERT_TRUE(service->initialize(&config));
    service->_start();
    service->threadSafeWorker();  // nothing yet; its fetch opens the receiver's window
    const std::string queue = subscriptionOf(topic);
    std::unique_ptr<UnboundedQueue> unbounded;
    if (!c.lengthBound) {
        if (queue.empty()) GTEST_SKIP() << "rabbitmqctl cannot reach the test broker's node";
        unbounded = std::make_unique<UnboundedQueue>(queue);
        if (!unbounded->ok()) GTEST_SKIP() << "could not lift the length bound of " << queue;
    }

    const cv::Mat stale(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));
    for (int n = 1; n < kFrames; ++n) publish(stale, n);
    publish(haar_test::photo("astronaut640"), kFrames);
    auto& receiver = service->imageReceiver->receiver;
    const uint32_t window = receiver.getCapacity();
    ASSERT_LT(window, uint32_t(kFrames / 2));
    for (int waited = 0; waited < 5000 && receiver.getAvailable() < window; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(receiver.getAvailable(), window);
    // The rest waits on the broker: all of it without the bound.
    long onBroker = queueFigure(queue, "messages_ready");
    if (!c.lengthBound) {
        EXPECT_EQ(onBroker, kFrames - long(window));
    }
    if (onBroker < 0) onBroker = 0;  // no rabbitmqctl: the receiver's own counts below still tell

    service->threadSafeWorker();  // one skip pass and one detection
    if (!regions->receiver.fetch(regions->message, qpid::messaging::Duration(15000)))
        FAIL() << "no list for the newest frame";
    regions->session->acknowledge(false);
    EXPECT_EQ(regions->message.getCorrelationId(), "cam0:drain:" + std::to_string(kFrames));
    std::unique_ptr<ImageRegionListRecord> list(
        unpackMessage<ImageRegionListRecord>(regions->message));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->regions.size(), 1u) << "the newest frame, the astronaut, was detected";
    EXPECT_EQ(service->getDetectedFrames(), 1u);
    if (!c.lengthBound) {
        EXPECT_EQ(service->getSkippedFrames(), uint64_t(kFrames - 1));
    } else {
        EXPECT_EQ(service->getSkippedFrames(), uint64_t(window + onBroker - 1));
    }

    // Nothing is left: not in the window, whose credit is out again, nor on the broker.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(receiver.getAvailable(), 0u);
    if (!queue.empty()) {
        long left = -1;
        for (int waited = 0; waited < 3000 && (left = queueFigure(queue, "messages")) != 0;
             waited += 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(left, 0) << "messages left in " << queue;
    }
    service->threadSafeWorker();
    EXPECT_FALSE(regions->receiver.fetch(regions->message, qpid::messaging::Duration(300)))
        << "a second list";
}

INSTANTIATE_TEST_SUITE_P(Brokers, FaceDetectSkipDrain,
                         ::testing::Values(DrainCase{"theProjectsBoundedSubscription", true},
                                           DrainCase{"aBrokerWithoutALengthBound", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
