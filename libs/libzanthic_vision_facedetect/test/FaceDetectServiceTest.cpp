// The face detection service through the real broker: images published on a
// topic of the test's own, region lists read back from another.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "BrokerQueues.h"
#include "haarTestSupport.h"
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

using zanthic::FaceDetectService;
using Rects = std::vector<std::tuple<int, int, int, int>>;

constexpr int kRegionsTimeoutMs = 15000;

Rects sorted(Rects rects) {
    std::sort(rects.begin(), rects.end());
    return rects;
}

Rects rectsOf(const ImageRegionListRecord& record) {
    Rects out;
    for (const ImageRegionRecord& r : record.regions) out.emplace_back(r.x, r.y, r.width, r.height);
    return out;
}

// OpenCV's own answer for a photo, with the settings of the service under test.
Rects referenceFaces(const cv::Mat& photo) {
    std::vector<cv::Rect> found;
    cv::CascadeClassifier(haar_test::haarFrontalFaceAlt())
        .detectMultiScale(photo, found, 1.1, 3, CV_HAAR_SCALE_IMAGE, cv::Size(30, 30));
    Rects out;
    for (const cv::Rect& r : found) out.emplace_back(r.x, r.y, r.width, r.height);
    return out;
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
    const auto consumers = broker_queues::brokerCtl("list_consumers --no-table-headers queue_name");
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

class FaceDetectServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
        config = serviceTestConfig(broker);
        peer.reset(new zanthic::AQStream(broker.address.c_str(), broker.options.c_str()));
        ASSERT_TRUE(peer->connect());
        // Subscribed before anything is published: a topic keeps nothing for later receivers.
        regions.reset(peer->createReceiver(config.regionsAddress.c_str()));
        images.reset(peer->createSender(config.imageAddress.c_str()));
    }

    void startService() {
        ASSERT_TRUE(service->initialize(&config));
        service->start();
    }

    // Ends the worker, so that its output can be read.
    std::string stopAndReadOutput() {
        service->stop();
        return out.text();
    }

    void publishBody(const std::string& body) {
        qpid::messaging::Message message(body);
        message.setContentType(kImageRecordContentType);
        images->sender.send(message, true);
    }
    void publishRecord(ImageRecord* record) {
        qpid::messaging::Message message = packMessage<ImageRecord>(record);
        message.setContentType(kImageRecordContentType);
        images->sender.send(message, true);
    }
    // Frame n: message-id cam0:drain:n, creation time 1766000000000 + n.
    void publishNumbered(const cv::Mat& photo, int n) {
        IplImage image = cvIplImage(photo);
        std::unique_ptr<ImageRecord> record(packImage(&image));
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        message.setContentType(kImageRecordContentType);
        message.setMessageId("cam0:drain:" + std::to_string(n));
        message.setCreationTime(1766000000000 + n);
        images->sender.send(message, true);
    }
    // A frame of camera sourceId (photo, or a small grey one), with
    // message-id id unless it is empty, made at creationTime unless it is 0.
    void publishFrom(const std::string& sourceId, const std::string& id, int64_t creationTime = 0,
                     const cv::Mat* photo = nullptr) {
        const cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(128));
        IplImage image = cvIplImage(photo ? *photo : grey);
        std::unique_ptr<ImageRecord> record(packImage(&image));
        record->sourceId = sourceId;
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        message.setContentType(kImageRecordContentType);
        if (!id.empty()) message.setMessageId(id);
        if (creationTime) message.setCreationTime(creationTime);
        images->sender.send(message, true);
    }
    void publishPhoto(const cv::Mat& photo) {
        IplImage image = cvIplImage(photo);
        std::unique_ptr<ImageRecord> record(packImage(&image));
        publishRecord(record.get());
    }

    // Skip-stale with the worker called by the test: the service started and
    // its window open; queue: the subscription of its image topic (empty
    // when rabbitmqctl cannot reach the node).
    void startSkipping(std::string* queue) {
        config.everyFrame = false;
        ASSERT_TRUE(service->initialize(&config));
        service->_start();
        service->threadSafeWorker();  // nothing yet; its fetch opens the receiver's window
        const std::string topic = config.imageAddress.substr(0, config.imageAddress.find(';'));
        *queue = broker_queues::subscriptionOf(topic);
    }

    // The next region list on the regions topic, or null when none comes in time.
    std::unique_ptr<ImageRegionListRecord> nextRegions(int timeoutMs = kRegionsTimeoutMs,
                                                       std::string* contentType = nullptr) {
        if (!regions->receiver.fetch(regions->message, qpid::messaging::Duration(timeoutMs)))
            return nullptr;
        regions->session->acknowledge(regions->message, false);
        if (contentType) *contentType = regions->message.getContentType();
        return std::unique_ptr<ImageRegionListRecord>(
            unpackMessage<ImageRegionListRecord>(regions->message));
    }

    zanthic::testing::BrokerEnv broker;
    FaceDetectConfig config{};
    // Declared before the service, so the capture outlives the worker's writes.
    zanthic::testing::CaptureStdout out;
    std::unique_ptr<FaceDetectService> service{new FaceDetectService()};
    std::unique_ptr<zanthic::AQStream> peer;
    std::unique_ptr<zanthic::AQReceiver> regions;
    std::unique_ptr<zanthic::AQSender> images;
};

TEST_F(FaceDetectServiceTest, eachImageYieldsOneRegionListWithItsFaces) {
    startService();
    struct Case {
        const char* photo;
        Rects faces;
    };
    const std::vector<Case> cases = {
        {"astronaut640", {{220, 47, 121, 121}}},
        {"grey", {}},  // no face: still one list, with an empty array
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        publishPhoto(haar_test::photo(c.photo));
        std::string contentType;
        std::unique_ptr<ImageRegionListRecord> list = nextRegions(kRegionsTimeoutMs, &contentType);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(contentType, "application/image-regions");
        EXPECT_EQ(rectsOf(*list), c.faces);
        EXPECT_EQ(list->sourceId, "cam0");
        EXPECT_EQ(list->detectorId, "faceDetect0");
        EXPECT_EQ(nextRegions(300), nullptr) << "a second list for one image";
    }
    const std::string output = stopAndReadOutput();
    EXPECT_NE(output.find("num faces = 1,\tdetection time = "), std::string::npos) << output;
    EXPECT_NE(output.find("num faces = 0,\tdetection time = "), std::string::npos) << output;
    EXPECT_EQ(service->getDetectedFrames(), 2u);
}

TEST_F(FaceDetectServiceTest, fiveImagesInARowYieldFiveListsInTheirOrder) {
    startService();
    const std::vector<std::string> names = {"astronaut640", "grey", "messi", "fruits", "mosaic"};
    std::vector<Rects> expected;
    for (const std::string& name : names) {
        const cv::Mat photo = haar_test::photo(name);
        ASSERT_FALSE(photo.empty()) << name;
        expected.push_back(sorted(referenceFaces(photo)));
        publishPhoto(photo);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        std::unique_ptr<ImageRegionListRecord> list = nextRegions();
        ASSERT_NE(list, nullptr) << "list " << i << " of " << names.size();
        // With several threads OpenCV's order of two faces may vary; the set may not.
        EXPECT_EQ(sorted(rectsOf(*list)), expected[i]) << names[i];
    }
    EXPECT_EQ(nextRegions(300), nullptr);
}

// Frames that queue up while one is detected are stale: the newest is
// detected, the older ones are skipped unread, and its list names it.
TEST_F(FaceDetectServiceTest, framesThatQueueUpAreSkippedForTheNewestWhichItsListNames) {
    config.everyFrame = false;
    ASSERT_TRUE(service->initialize(&config));
    service->_start();
    service->threadSafeWorker();  // nothing yet; its fetch opens the receiver's window
    const cv::Mat photo = haar_test::photo("astronaut640");
    IplImage image = cvIplImage(photo);
    std::unique_ptr<ImageRecord> record(packImage(&image));
    for (int i = 1; i <= 5; ++i) {
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        message.setContentType(kImageRecordContentType);
        message.setMessageId("cam0:test:" + std::to_string(i));
        message.setCreationTime(1766000000000 + i);
        images->sender.send(message, true);
    }
    auto& receiver = service->imageReceiver->receiver;
    for (int waited = 0; waited < 5000 && receiver.getAvailable() < 5; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(receiver.getAvailable(), 5u);

    service->threadSafeWorker();
    std::unique_ptr<ImageRegionListRecord> list = nextRegions();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rectsOf(*list), Rects({{220, 47, 121, 121}}));
    EXPECT_EQ(regions->message.getCorrelationId(), "cam0:test:5");
    EXPECT_EQ(regions->message.getCreationTime(), 1766000000005);
    EXPECT_EQ(service->getSkippedFrames(), 4u);
    EXPECT_EQ(service->getDetectedFrames(), 1u);
    service->threadSafeWorker();  // the skipped frames were acknowledged and are gone
    EXPECT_EQ(nextRegions(300), nullptr);
}

// Skip-stale against what the broker holds: frames that queued up on the
// detector's subscription, far more than its prefetch window, are all taken
// in one pass and the newest is detected. On the project's broker, whose
// policy bounds each subscription, and on one without that bound, as a
// user's own broker is: the test lifts it from its own subscription.
struct DrainCase {
    const char* name;
    bool lengthBound;  // the project's policy bounds the subscription
};

void PrintTo(const DrainCase& c, std::ostream* os) {
    *os << c.name;
}

class FaceDetectSkipDrain : public FaceDetectServiceTest,
                            public ::testing::WithParamInterface<DrainCase> {};

TEST_P(FaceDetectSkipDrain, onePassTakesAllThatQueuedOnTheBrokerAndDetectsTheNewest) {
    using broker_queues::queueFigure;
    const DrainCase& c = GetParam();
    constexpr int kFrames = 80;
    std::string queue;
    ASSERT_NO_FATAL_FAILURE(startSkipping(&queue));
    std::unique_ptr<broker_queues::UnboundedQueue> unbounded;
    if (!c.lengthBound) {
        if (queue.empty()) GTEST_SKIP() << "rabbitmqctl cannot reach the test broker's node";
        unbounded = std::make_unique<broker_queues::UnboundedQueue>(queue);
        if (!unbounded->ok()) GTEST_SKIP() << "could not lift the length bound of " << queue;
    }

    // Small stale frames: a pass has a time bound (100 ms), and under a
    // sanitizer on a loaded machine 79 large ones outlast it.
    const cv::Mat stale(24, 32, CV_8UC3, cv::Scalar(90, 90, 90));
    for (int n = 1; n < kFrames; ++n) publishNumbered(stale, n);
    publishNumbered(haar_test::photo("astronaut640"), kFrames);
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
    const bool brokerCounted = onBroker >= 0;
    if (onBroker < 0) onBroker = 0;  // no rabbitmqctl: the receiver's own counts below still tell

    service->threadSafeWorker();  // one skip pass and one detection
    std::unique_ptr<ImageRegionListRecord> list = nextRegions();
    ASSERT_NE(list, nullptr) << "no list for the newest frame";
    EXPECT_EQ(regions->message.getCorrelationId(), "cam0:drain:" + std::to_string(kFrames));
    EXPECT_EQ(rectsOf(*list), Rects({{220, 47, 121, 121}})) << "the newest frame is detected";
    EXPECT_EQ(service->getDetectedFrames(), 1u);
    if (!c.lengthBound) {
        EXPECT_EQ(service->getSkippedFrames(), uint64_t(kFrames - 1));
    } else if (brokerCounted) {
        EXPECT_EQ(service->getSkippedFrames(), uint64_t(window + onBroker - 1));
    } else {  // what waited on the broker is unknown: the window's, and at most all but one
        EXPECT_GE(service->getSkippedFrames(), uint64_t(window - 1));
        EXPECT_LE(service->getSkippedFrames(), uint64_t(kFrames - 1));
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
    EXPECT_EQ(nextRegions(300), nullptr) << "a second list";
}

INSTANTIATE_TEST_SUITE_P(Brokers, FaceDetectSkipDrain,
                         ::testing::Values(DrainCase{"theProjectsBoundedSubscription", true},
                                           DrainCase{"aBrokerWithoutALengthBound", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// While a frame is detected, the frames that arrive meanwhile are taken then,
// on the drain's thread: neither the window nor the broker holds them once
// taken, and the newest of them is detected next, with no pass of its own.
TEST_F(FaceDetectServiceTest, framesArrivingDuringADetectionAreTakenThenAndTheNewestDetectedNext) {
    using broker_queues::queueFigure;
    constexpr int kDuring = 40;  // more than a window: some wait on the broker
    config.drainWhileDetecting = true;
    std::string queue;
    ASSERT_NO_FATAL_FAILURE(startSkipping(&queue));
    auto& receiver = service->imageReceiver->receiver;
    ASSERT_LT(receiver.getCapacity(), uint32_t(kDuring));
    const cv::Mat photo = haar_test::photo("astronaut640");
    const cv::Mat stale(24, 32, CV_8UC3, cv::Scalar(90, 90, 90));

    // The first detection lasts until the drain has taken all it can.
    int detections = 0;
    uint64_t skippedDuring = 0;
    uint32_t windowDuring = 0;
    long brokerDuring = -1;
    service->beforeDetection = [&] {
        if (detections++) return;
        for (int n = 1; n < kDuring; ++n) publishNumbered(stale, n);
        publishNumbered(photo, kDuring);
        for (int waited = 0; waited < 10000 && service->getSkippedFrames() < kDuring - 1;
             waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        skippedDuring = service->getSkippedFrames();
        windowDuring = receiver.getAvailable();
        if (!queue.empty()) brokerDuring = queueFigure(queue, "messages");
    };
    publishNumbered(photo, 0);
    service->threadSafeWorker();
    std::unique_ptr<ImageRegionListRecord> list = nextRegions();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(regions->message.getCorrelationId(), "cam0:drain:0");
    EXPECT_EQ(skippedDuring, uint64_t(kDuring - 1)) << "frames taken during the detection";
    EXPECT_EQ(windowDuring, 0u);
    if (!queue.empty()) {
        EXPECT_EQ(brokerDuring, 0) << "frames left in " << queue << " during the detection";
    }

    service->threadSafeWorker();  // the newest of them, kept by the drain
    list = nextRegions();
    ASSERT_NE(list, nullptr) << "no list for the newest frame";
    EXPECT_EQ(regions->message.getCorrelationId(), "cam0:drain:" + std::to_string(kDuring));
    EXPECT_EQ(rectsOf(*list), Rects({{220, 47, 121, 121}}));
    EXPECT_EQ(service->getSkippedFrames(), uint64_t(kDuring - 1));
    EXPECT_EQ(service->getDetectedFrames(), 2u);
    service->threadSafeWorker();
    EXPECT_EQ(nextRegions(300), nullptr) << "a third list";
}

// A running worker that drains while it detects stops, joining the drain's
// thread, also while frames keep coming.
TEST_F(FaceDetectServiceTest, aServiceThatDrainsWhileDetectingStopsWhileFramesKeepComing) {
    config.everyFrame = false;
    config.drainWhileDetecting = true;
    service->beforeDetection = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    startService();
    const cv::Mat stale(24, 32, CV_8UC3, cv::Scalar(90, 90, 90));
    for (int n = 1; n <= 30; ++n) {
        publishNumbered(stale, n);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(nextRegions(), nullptr);
    service->stop();
    service.reset();
}

// Bodies that yield no image are reported and publish nothing; an image the
// detector cannot search still gets its (empty) list, so lists keep pairing
// with images in order; the next image is handled as usual.
TEST_F(FaceDetectServiceTest, bodiesWithoutAnImagePublishNothingAndUnsearchableImagesAnEmptyList) {
    startService();
    ImageRecord inconsistent{};  // says 64x48x3 but carries more bytes than that
    inconsistent.sourceId = "cam0";
    inconsistent.width = 64;
    inconsistent.height = 48;
    inconsistent.nChannels = 3;
    inconsistent.widthStep = 192;
    inconsistent.data.assign(192 * 48 + 1, 0);
    ImageRecord twoChannels{};  // a real image, but no colour conversion for the detector
    twoChannels.sourceId = "cam0";
    twoChannels.width = 64;
    twoChannels.height = 48;
    twoChannels.nChannels = 2;
    twoChannels.widthStep = 128;
    twoChannels.data.assign(128 * 48, 0);

    publishBody("this is not an image record");
    publishRecord(&inconsistent);
    publishRecord(&twoChannels);
    publishPhoto(haar_test::photo("astronaut640"));

    std::unique_ptr<ImageRegionListRecord> unsearchable = nextRegions();
    ASSERT_NE(unsearchable, nullptr);
    EXPECT_TRUE(unsearchable->regions.empty()) << "the first list is the two-channel image's";
    EXPECT_EQ(unsearchable->sourceId, "cam0");
    EXPECT_EQ(unsearchable->detectorId, "faceDetect0");
    std::unique_ptr<ImageRegionListRecord> list = nextRegions();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rectsOf(*list), Rects({{220, 47, 121, 121}})) << "the second list is the photo's";
    EXPECT_EQ(nextRegions(300), nullptr);

    const std::string output = stopAndReadOutput();
    const size_t decoding = output.find("Error decoding avro: ");
    const size_t unpackMessage = output.find("Could not unpack message.\n");
    const size_t unpackImage = output.find("Could not unpack portable image.\n");
    const size_t detection = output.find("[ERROR] Could not detect faces in the image");
    const size_t face = output.find("num faces = 1,");
    EXPECT_NE(unpackMessage, std::string::npos) << output;
    EXPECT_NE(unpackImage, std::string::npos) << output;
    EXPECT_NE(detection, std::string::npos) << output;
    EXPECT_TRUE(decoding < unpackMessage && unpackMessage < unpackImage &&
                unpackImage < detection && detection < face)
        << output;
    EXPECT_EQ(service->getDetectedFrames(), 2u);
    EXPECT_EQ(service->getFailedDetections(), 1u) << "the two-channel image";
}

// A message that says it is something else is refused and counted, even when
// its body would decode; one without a content type is read as before.
TEST_F(FaceDetectServiceTest, messagesOfAnotherContentTypeAreRefused) {
    startService();
    const cv::Mat photo = haar_test::photo("astronaut640");
    IplImage image = cvIplImage(photo);
    std::unique_ptr<ImageRecord> record(packImage(&image));
    for (const char* type : {"text/plain", "application/image-regions", ""}) {
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        message.setContentType(type);
        images->sender.send(message, true);
    }
    std::unique_ptr<ImageRegionListRecord> list = nextRegions();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rectsOf(*list), Rects({{220, 47, 121, 121}}));
    EXPECT_EQ(nextRegions(500), nullptr);
    EXPECT_EQ(service->getRefusedMessages(), 2u);
    EXPECT_EQ(service->getDetectedFrames(), 1u);
    EXPECT_NE(stopAndReadOutput().find("Refused a message of content type text/plain"),
              std::string::npos);
}

// JPEG frames are decoded and searched like raw ones; a body that says it is
// JPEG but is not, or a JPEG record sent as raw, is refused as bad image data
// and gets no list.
TEST_F(FaceDetectServiceTest, jpegFramesAreDetectedAndMislabelledOnesRefused) {
    startService();
    const cv::Mat photo = haar_test::photo("astronaut640");
    IplImage image = cvIplImage(photo);
    std::unique_ptr<ImageRecord> raw(packImage(&image));
    std::unique_ptr<ImageRecord> jpeg(packJpegImage(&image, kDefaultJpegQuality));
    for (const auto& [record, type] : {std::make_pair(raw.get(), kImageRecordJpegContentType),
                                       std::make_pair(jpeg.get(), kImageRecordContentType),
                                       std::make_pair(jpeg.get(), kImageRecordJpegContentType)}) {
        qpid::messaging::Message message = packMessage<ImageRecord>(record);
        message.setContentType(type);
        images->sender.send(message, true);
    }
    std::unique_ptr<ImageRegionListRecord> list = nextRegions();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->regions.size(), 1u);
    const cv::Rect found(list->regions[0].x, list->regions[0].y, list->regions[0].width,
                         list->regions[0].height);
    const cv::Rect onRaw(220, 47, 121, 121);
    EXPECT_GE((found & onRaw).area() / double((found | onRaw).area()), 0.8) << found;
    EXPECT_EQ(nextRegions(500), nullptr);
    EXPECT_EQ(service->getDetectedFrames(), 1u);
    // The second refusal within a second may be left to the line limiter.
    const std::string output = stopAndReadOutput();
    EXPECT_NE(output.find("[ERROR] Bad Image Data"), std::string::npos) << output;
    EXPECT_NE(output.find("JPEG header"), std::string::npos) << output;
}

// The worker called directly on the test thread, so each call can be timed.
TEST_F(FaceDetectServiceTest, workerWaitsOutTheFetchTimeOutSilentlyAndPausesAfterBrokerErrors) {
    ASSERT_TRUE(service->initialize(&config));
    service->_start();
    service->running = true;  // the flag the error pause watches; no worker thread exists
    const auto timedCall = [&] {
        out.clear();
        const auto start = std::chrono::steady_clock::now();
        service->threadSafeWorker();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };

    const double idleMs = timedCall();
    EXPECT_GE(idleMs, 90);
    EXPECT_LT(idleMs, 1000);
    EXPECT_EQ(out.text(), "") << "no image: no output";

    service->stream->disconnect();
    for (int call = 0; call < 2; ++call) {
        const double failedMs = timedCall();
        EXPECT_EQ(out.text().rfind("unknown messaging error: ", 0), 0u) << out.text();
        EXPECT_GE(failedMs, FaceDetectService::kErrorPauseMs * 0.9) << "a dead connection is "
                                                                       "not polled hot";
    }
    service->running = false;
}

// A service that cannot work never starts: bad settings and a cascade that does
// not load are reported, naming the setting or the path.
TEST_F(FaceDetectServiceTest, initializeRefusesSettingsItCannotWorkWith) {
    struct Case {
        const char* what;
        void (*change)(FaceDetectConfig&);
        const char* logged;  // empty: nothing but the base's line
    };
    const std::vector<Case> cases = {
        {"missing cascade",
         [](FaceDetectConfig& c) { c.cascadePath = haar_test::cascadePath("no/such.xml"); },
         "[ERROR] Could not load a face cascade from "},
        {"not a cascade", [](FaceDetectConfig& c) { c.cascadePath = haar_test::kAstronautPath; },
         "[ERROR] Could not load a face cascade from "},
        {"scale factor 1", [](FaceDetectConfig& c) { c.scaleFactor = 1.0; }, "scale factor"},
        {"negative neighbours", [](FaceDetectConfig& c) { c.minNeighbors = -1; }, "neighbours"},
        {"unknown flag", [](FaceDetectConfig& c) { c.flags = 16; }, "flags"},
        {"negative size", [](FaceDetectConfig& c) { c.minHeight = -30; }, "minimum face size"},
        {"no image address", [](FaceDetectConfig& c) { c.imageAddress.clear(); }, "image address"},
        {"unreachable broker", [](FaceDetectConfig& c) { c.brokerAddress = "127.0.0.1:1"; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaceDetectConfig changed = serviceTestConfig(broker);
        c.change(changed);
        FaceDetectService refused;
        out.clear();
        EXPECT_FALSE(refused.initialize(&changed));
        refused.start();
        EXPECT_FALSE(refused.running);
        EXPECT_EQ(refused.detector, nullptr);
        const std::string text = out.text();
        EXPECT_EQ(text.rfind("[INFO] Service Initializing.\n", 0), 0u) << text;
        if (*c.logged) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "[INFO] Service Initializing.\n");
        }
        if (std::string(c.logged).find("cascade") != std::string::npos) {
            EXPECT_NE(text.find(changed.cascadePath), std::string::npos) << text;
        }
    }
}

// Two cameras on one topic, frames coming faster than they are detected:
// one that sends three frames for the other's one, or frames that take far
// longer to detect, gets no more than half of the lists.
struct ShareCase {
    const char* name;
    int busyPerTurn;   // frames the busy camera sends while one is detected
    bool busyIsPhoto;  // its frames: a 640x480 photo (slow to detect), or small grey
};

void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << c.name;
}

class FaceDetectShares : public FaceDetectServiceTest,
                         public ::testing::WithParamInterface<ShareCase> {};

TEST_P(FaceDetectShares, eachCameraGetsAnEqualShareOfTheLists) {
    const ShareCase& c = GetParam();
    constexpr int kDetections = 30;
    std::string queue;
    ASSERT_NO_FATAL_FAILURE(startSkipping(&queue));
    const cv::Mat photo = haar_test::photo("astronaut640");
    int sent = 0;
    service->beforeDetection = [&] {
        publishFrom("quiet", "quiet:" + std::to_string(sent));
        for (int i = 0; i < c.busyPerTurn; ++i) {
            const std::string id = "busy:" + std::to_string(sent) + ":" + std::to_string(i);
            if (c.busyIsPhoto)
                publishFrom("busy", id, 0, &photo);
            else
                publishFrom("busy", id);
        }
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    };
    publishFrom("quiet", "quiet:first");
    std::map<std::string, int> lists;
    for (int i = 0; i < kDetections; ++i) {
        service->threadSafeWorker();
        std::unique_ptr<ImageRegionListRecord> list = nextRegions();
        ASSERT_NE(list, nullptr) << "no list for detection " << i;
        ++lists[list->sourceId];
    }
    const int quiet = lists["quiet"], busy = lists["busy"];
    RecordProperty("quietLists", quiet);
    RecordProperty("busyLists", busy);
    EXPECT_EQ(quiet + busy, kDetections);
    EXPECT_LE(std::abs(quiet - busy), 0.2 * std::max(quiet, busy))
        << "quiet " << quiet << " lists, busy " << busy;
    EXPECT_EQ(service->detectionsBySource().of("quiet"), uint64_t(quiet));
    EXPECT_EQ(service->detectionsBySource().of("busy"), uint64_t(busy));
}

INSTANTIATE_TEST_SUITE_P(Cameras, FaceDetectShares,
                         ::testing::Values(ShareCase{"threeTimesTheFrames", 3, false},
                                           ShareCase{"framesSlowToDetect", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera that sets no message-id: ten frames back to back, all waiting
// before the first is detected, give ten lists in their order.
TEST_F(FaceDetectServiceTest, framesWithoutIdsEachGetTheirListInOrder) {
    constexpr int kFrames = 10;
    constexpr int64_t kMadeAt = 1766000000000;
    std::string queue;
    ASSERT_NO_FATAL_FAILURE(startSkipping(&queue));
    for (int n = 1; n <= kFrames; ++n) publishFrom("cam0", "", kMadeAt + n);
    auto& receiver = service->imageReceiver->receiver;
    for (int waited = 0; waited < 5000 && receiver.getAvailable() < uint32_t(kFrames); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(receiver.getAvailable(), uint32_t(kFrames));
    for (int n = 1; n <= kFrames; ++n) {
        service->threadSafeWorker();
        ASSERT_NE(nextRegions(), nullptr) << "no list for frame " << n;
        EXPECT_EQ(regions->message.getCreationTime(), kMadeAt + n) << "list " << n;
        EXPECT_EQ(regions->message.getCorrelationId(), "");
    }
    service->threadSafeWorker();
    EXPECT_EQ(nextRegions(300), nullptr) << "a list too many";
    EXPECT_EQ(service->getSkippedFrames(), 0u);
    EXPECT_EQ(service->getDetectedFrames(), uint64_t(kFrames));
}

// Started again and again, after a stop and after its loop ended by itself
// (as a detector that lost its cascade ends it): the threads, the links on
// the broker and the memory stay as they were after the first start.
TEST_F(FaceDetectServiceTest, restartsLeaveNoThreadsLinksOrMemoryBehind) {
    constexpr int kRestarts = 50;
    config.everyFrame = false;
    startService();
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
    publishFrom("cam0", "cam0:after");
    ASSERT_NE(nextRegions(), nullptr);
    EXPECT_EQ(regions->message.getCorrelationId(), "cam0:after");
    service->stop();
}

}  // namespace
