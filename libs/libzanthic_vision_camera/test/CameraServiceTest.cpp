// The camera service against the real broker, fed from video files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "qpid/messaging/exceptions.h"
#include "testClips.h"
#include "zanthic/AQStream.h"
#include "zanthic/messageCodec.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/testing/PrivateBroker.h"
#include "zanthic/vision/CameraService.h"

namespace {

using zanthic::CameraService;
using zanthic::testing::Clip;
using Clock = std::chrono::steady_clock;

const std::string kSampleVideo = ZANTHIC_BINARY_DIR "/share/sample.avi";

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The pixels of a record, as an image over its bytes.
cv::Mat pixels(const ImageRecord& record) {
    return cv::Mat(record.height, record.width, CV_8UC(record.nChannels),
                   const_cast<unsigned char*>(record.data.data()),
                   static_cast<size_t>(record.widthStep));
}

// Waits until service has published at least count frames, or timeoutMs has passed.
bool waitForPublished(const CameraService& service, uint64_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (service.getPublishedFrames() < count && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return service.getPublishedFrames() >= count;
}

class CameraServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
        topic = zanthic::testing::topicAddress(zanthic::testing::uniqueName("camera-video"));
        listener.reset(new zanthic::AQStream(broker.address.c_str(), broker.options.c_str()));
        ASSERT_TRUE(listener->connect());
        images.reset(listener->createReceiver(topic.c_str()));
    }

    void TearDown() override {
        images.reset();
        if (listener) listener->disconnect();
    }

    CameraConfig configFor(const std::string& source) const {
        CameraConfig config;
        config.brokerAddress = broker.address;
        config.connectionOptions = broker.options;
        config.imageAddress = topic;
        config.captureSource = source;
        return config;
    }

    // Starts service on the looped sample video and waits for its first frame.
    void startOnSample(CameraService& service, int frameLength, cv::Size size = {640, 480}) {
        CameraConfig config = configFor(kSampleVideo);
        config.loop = true;
        config.frameLength = frameLength;
        config.frameWidth = size.width;
        config.frameHeight = size.height;
        ASSERT_TRUE(service.initialize(&config));
        service.start();
        ASSERT_TRUE(waitForPublished(service, 1, 10000));
    }

    // The next published image, or null when none comes within timeoutMs.
    std::unique_ptr<ImageRecord> nextImage(int timeoutMs, std::string* contentType = nullptr) {
        qpid::messaging::Message message;
        if (!images->receiver.fetch(message, qpid::messaging::Duration(timeoutMs))) return nullptr;
        images->session->acknowledge(false);
        if (contentType) *contentType = message.getContentType();
        return std::unique_ptr<ImageRecord>(unpackMessage<ImageRecord>(message));
    }

    zanthic::testing::BrokerEnv broker;
    std::string topic;
    std::unique_ptr<zanthic::AQStream> listener;
    std::unique_ptr<zanthic::AQReceiver> images;
};

struct ShapeCase {
    const char* name;
    cv::Size source;
    int channels, width, height;
    cv::Size expectedSize;
    int expectedChannels;
    // What the first frame of the clip must become.
    cv::Mat (*expected)(const cv::Mat& frame, cv::Size size);
};

cv::Mat unchanged(const cv::Mat& frame, cv::Size) {
    return frame;
}
cv::Mat gray(const cv::Mat& frame, cv::Size) {
    cv::Mat out;
    cv::cvtColor(frame, out, cv::COLOR_BGR2GRAY);
    return out;
}
cv::Mat resized(const cv::Mat& frame, cv::Size size) {
    cv::Mat out;
    cv::resize(frame, out, size, 0, 0, cv::INTER_LINEAR);
    return out;
}
cv::Mat bgraResized(const cv::Mat& frame, cv::Size size) {
    cv::Mat bgra;
    cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
    return resized(bgra, size);
}

const ShapeCase kShapes[] = {
    {"threeChannelsAsTheyCome", {640, 480}, 3, 640, 480, {640, 480}, 3, unchanged},
    {"oneChannelConverted", {640, 480}, 1, 640, 480, {640, 480}, 1, gray},
    {"halfSizeResized", {640, 480}, 3, 320, 240, {320, 240}, 3, resized},
    {"oneDifferingDimensionResized", {640, 480}, 3, 640, 240, {640, 240}, 3, resized},
    {"fourChannelsConvertedBeforeResize", {640, 480}, 4, 320, 240, {320, 240}, 4, bgraResized},
    {"smallSourceLeftAtItsSize", {320, 240}, 3, 640, 480, {320, 240}, 3, unchanged},
    {"smallSourceConvertedAtItsSize", {320, 240}, 1, 640, 480, {320, 240}, 1, gray},
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class CameraShapeTest : public CameraServiceTest,
                        public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(CameraShapeTest, publishesConfiguredSizeAndChannels) {
    const ShapeCase& c = GetParam();
    Clip clip(3, c.source);
    CameraConfig config = configFor(clip.path());
    config.frameChannels = c.channels;
    config.frameWidth = c.width;
    config.frameHeight = c.height;
    CameraService service;
    ASSERT_TRUE(service.initialize(&config));
    service.start();

    std::string contentType;
    std::unique_ptr<ImageRecord> image = nextImage(10000, &contentType);
    ASSERT_TRUE(image);
    EXPECT_EQ(contentType, "application/image-record");
    EXPECT_EQ(image->sourceId, "cam0");
    EXPECT_EQ(cv::Size(image->width, image->height), c.expectedSize);
    EXPECT_EQ(image->nChannels, c.expectedChannels);
    ASSERT_GE(image->data.size(), static_cast<size_t>(image->widthStep) * image->height);
    const cv::Mat expected = c.expected(clip.firstFrame(), c.expectedSize);
    EXPECT_EQ(cv::norm(pixels(*image), expected, cv::NORM_INF), 0) << "pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Shapes, CameraShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             return std::string(info.param.name);
                         });

// Each frame names itself uniquely, also across two runs, and carries the
// time it was grabbed.
TEST_F(CameraServiceTest, framesCarryAUniqueIdAndTheirGrabTime) {
    std::set<std::string> ids;
    std::set<std::string> runs;
    for (int run = 0; run < 2; ++run) {
        CameraService service;
        const int64_t before = zanthic::epochMillis();
        ASSERT_NO_FATAL_FAILURE(startOnSample(service, 20));
        for (int i = 0; i < 5; ++i) {
            qpid::messaging::Message message;
            ASSERT_TRUE(images->receiver.fetch(message, qpid::messaging::Duration(10000)));
            images->session->acknowledge(false);
            const std::string& id = message.getMessageId();
            EXPECT_TRUE(ids.insert(id).second) << "repeated id " << id;
            ASSERT_EQ(id.rfind("cam0:", 0), 0u) << id;
            runs.insert(id.substr(0, id.rfind(':')));
            EXPECT_GE(message.getCreationTime(), before);
            EXPECT_LE(message.getCreationTime(), zanthic::epochMillis());
        }
        service.stop();
        qpid::messaging::Message rest;  // the rest of this run's frames
        while (images->receiver.fetch(rest, qpid::messaging::Duration(200)))
            images->session->acknowledge(false);
    }
    EXPECT_EQ(ids.size(), 10u);
    EXPECT_EQ(runs.size(), 2u) << "each run has a token of its own";
}

// With several frames on their way at once they still arrive in the order
// they were grabbed, every one confirmed, and never more in flight than the window.
TEST_F(CameraServiceTest, aWindowOfFramesInFlightKeepsTheirOrder) {
    for (int window : {1, 4}) {
        CameraConfig config = configFor(kSampleVideo);
        config.imageAddress = zanthic::testing::topicAddress(zanthic::testing::uniqueName("window"));
        images.reset(listener->createReceiver(config.imageAddress.c_str()));
        config.loop = true;
        config.frameLength = 0;
        config.inFlight = window;
        CameraService service;
        ASSERT_TRUE(service.initialize(&config));
        service.start();
        uint64_t previous = 0;
        uint32_t mostInFlight = 0;
        for (int i = 0; i < 40; ++i) {
            qpid::messaging::Message message;
            ASSERT_TRUE(images->receiver.fetch(message, qpid::messaging::Duration(10000))) << i;
            images->session->acknowledge(false);
            const std::string id = message.getMessageId();
            const uint64_t number = std::stoull(id.substr(id.rfind(':') + 1));
            EXPECT_GT(number, previous) << "window " << window << ": " << id;
            previous = number;
            mostInFlight = std::max(mostInFlight, service.framesInFlight());
        }
        EXPECT_LE(mostInFlight, static_cast<uint32_t>(window));
        service.stop();  // the worker's close waits for the last confirmations
        EXPECT_EQ(service.framesInFlight(), 0u) << "the last frames are confirmed at the stop";
        EXPECT_GE(service.getPublishedFrames(), 40u);
    }
}

TEST_F(CameraServiceTest, frameLengthOf100GivesAboutTenFramesASecond) {
    CameraService service;
    ASSERT_NO_FATAL_FAILURE(startOnSample(service, 100));
    const uint64_t first = service.getPublishedFrames();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const uint64_t published = service.getPublishedFrames() - first;
    EXPECT_GE(published, 27u);
    EXPECT_LE(published, 31u);
}

TEST_F(CameraServiceTest, frameLengthOfZeroPublishesAsFastAsFramesCome) {
    CameraService service;
    ASSERT_NO_FATAL_FAILURE(startOnSample(service, 0, {320, 240}));
    const uint64_t first = service.getPublishedFrames();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Well beyond the 10 a second that even a 100 ms period would allow.
    EXPECT_GT(service.getPublishedFrames() - first, 30u);
}

TEST_F(CameraServiceTest, setFrameLengthTakesEffectAtTheNextFrame) {
    CameraService service;
    ASSERT_NO_FATAL_FAILURE(startOnSample(service, 1000));
    service.setFrameLength(50);
    EXPECT_EQ(service.getFrameLength(), 50);
    // The sleep of the 1000 ms frame ends first; then one frame each 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_GE(service.getPublishedFrames(), 14u);

    service.setFrameLength(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t afterSlowing = service.getPublishedFrames();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LE(service.getPublishedFrames() - afterSlowing, 2u);
}

struct NoFrameCase {
    const char* name;
    int clipFrames;  // 0: a source that does not exist
    const char* report;
};

void PrintTo(const NoFrameCase& c, std::ostream* os) {
    *os << c.name;
}

const NoFrameCase kNoFrames[] = {
    {"endOfSource", 4, "no frame from"},
    {"missingSource", 0, "could not open"},
};

class CameraNoFrameTest : public CameraServiceTest,
                          public ::testing::WithParamInterface<NoFrameCase> {};

// A frame length of 0 would spin without the pause after a missing frame.
TEST_P(CameraNoFrameTest, reportsOnceAndStaysIdle) {
    const NoFrameCase& c = GetParam();
    std::unique_ptr<Clip> clip;
    if (c.clipFrames > 0) clip.reset(new Clip(c.clipFrames, {640, 480}));
    CameraConfig config = configFor(clip ? clip->path() : "/nonexistent/zanthic-camera.avi");
    config.frameLength = 0;

    zanthic::testing::CaptureStdout out;
    {
        CameraService service;
        ASSERT_TRUE(service.initialize(&config));
        service.start();
        ASSERT_TRUE(waitForPublished(service, c.clipFrames, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double cpuBefore = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(cpuSeconds() - cpuBefore, 0.05 * 2) << "more than 5% of a core while waiting";
        EXPECT_EQ(service.getPublishedFrames(), static_cast<uint64_t>(c.clipFrames));
    }
    EXPECT_EQ(occurrences(out.text(), c.report), 1u) << out.text();
    int received = 0;
    while (nextImage(200)) ++received;
    EXPECT_EQ(received, c.clipFrames);
}

INSTANTIATE_TEST_SUITE_P(NoFrames, CameraNoFrameTest, ::testing::ValuesIn(kNoFrames),
                         [](const ::testing::TestParamInfo<NoFrameCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CameraServiceTest, loopRewindsTheSourceAtItsEnd) {
    Clip clip(4, {640, 480});
    CameraConfig config = configFor(clip.path());
    config.loop = true;
    config.frameLength = 10;
    zanthic::testing::CaptureStdout out;
    {
        CameraService service;
        ASSERT_TRUE(service.initialize(&config));
        service.start();
        EXPECT_TRUE(waitForPublished(service, 12, 10000)) << "three rounds of four frames";
    }
    EXPECT_EQ(occurrences(out.text(), "rewinding"), 1u) << out.text();
    EXPECT_EQ(occurrences(out.text(), "no frame"), 0u) << out.text();
}

// The looped sample video, published to address on a node of the test's own.
CameraConfig onPrivateBroker(const zanthic::testing::PrivateBroker& broker,
                             const std::string& options, const std::string& address,
                             int frameLength) {
    CameraConfig config;
    config.brokerAddress = broker.address();
    config.connectionOptions = options;
    config.imageAddress = address;
    config.captureSource = kSampleVideo;
    config.loop = true;
    config.frameLength = frameLength;
    return config;
}

// A frame length of 0 would spin without the pause after a failed send.
TEST(CameraBrokerLoss, sendErrorsAreReportedOnceEachAndPaced) {
    zanthic::testing::PrivateBroker broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    CameraConfig config = onPrivateBroker(
        broker, broker.options(),
        zanthic::testing::topicAddress(zanthic::testing::uniqueName("lost")), 0);
    zanthic::testing::CaptureStdout out;
    {
        CameraService service;
        ASSERT_TRUE(service.initialize(&config));
        service.start();
        ASSERT_TRUE(waitForPublished(service, 3, 10000));
        ASSERT_TRUE(broker.stop());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const uint64_t published = service.getPublishedFrames();
        const double cpuBefore = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Each try still grabs and packs a frame, every 100 ms; a busy loop would take a core.
        EXPECT_LT(cpuSeconds() - cpuBefore, 0.35 * 2) << "a busy loop while failing";
        EXPECT_EQ(service.getPublishedFrames(), published);
    }
    // One line per distinct error (link closed, connection lost), not one per frame.
    const size_t reports = occurrences(out.text(), "unknown messaging error: ");
    EXPECT_GE(reports, 1u) << out.text();
    EXPECT_LE(reports, 3u) << out.text();
}

// An outage longer than the resend age limit: the frames grabbed before it
// and still unconfirmed are dropped and counted, not sent late, and frames
// flow again once the broker is back. The frames go to a queue, which keeps
// whatever the camera sent after the reconnect.
TEST(CameraBrokerLoss, framesOlderThanTheResendLimitAreDroppedAndCounted) {
    zanthic::testing::PrivateBroker broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    std::string options = broker.options();
    options.erase(options.find_last_of('}'));
    options += ", reconnect: true, reconnect_interval_max: 1}";
    const std::string queue = zanthic::testing::queueAddress(zanthic::testing::uniqueName("stale"));
    CameraConfig config = onPrivateBroker(broker, options, queue, 50);
    config.maxResendAgeMs = 2000;
    zanthic::testing::CaptureStdout out;
    CameraService service;
    ASSERT_TRUE(service.initialize(&config));
    service.start();
    ASSERT_TRUE(waitForPublished(service, 3, 10000));
    ASSERT_TRUE(broker.stop()) << broker.log();
    const auto epochMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Longer than the limit, so that whatever waits through it is stale.
    std::this_thread::sleep_for(std::chrono::milliseconds(config.maxResendAgeMs + 500));
    const int64_t startedAt = epochMs();
    ASSERT_TRUE(broker.start()) << broker.log();
    const uint64_t publishedBefore = service.getPublishedFrames();
    ASSERT_TRUE(waitForPublished(service, publishedBefore + 5, 20000)) << "frames flow again";
    service.stop();
    EXPECT_GE(service.getStaleFrames(), 1u) << out.text();

    // Every frame on the new node was grabbed at most the limit before it went
    // out, and nothing went out before the node was started.
    zanthic::AQStream reader(broker.address().c_str(), broker.options().c_str());
    ASSERT_TRUE(reader.connect());
    std::unique_ptr<zanthic::AQReceiver> frames(reader.createReceiver(queue.c_str()));
    qpid::messaging::Message m;
    int seen = 0;
    while (frames->receiver.fetch(m, qpid::messaging::Duration(seen == 0 ? 5000 : 500))) {
        ++seen;
        EXPECT_GE(m.getCreationTime(), startedAt - config.maxResendAgeMs)
            << m.getMessageId() << " was grabbed " << startedAt - m.getCreationTime()
            << " ms before the node started";
        frames->session->acknowledge(true);
    }
    EXPECT_GE(seen, 5);
    reader.disconnect();
    // The count is said: the lines add up to it.
    uint64_t said = 0;
    const std::string text = out.text();
    const std::string what = "Camera service: dropped ";
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        said += std::stoull(text.substr(at + what.size()));
    EXPECT_EQ(said, service.getStaleFrames()) << text;
}

}  // namespace
