// The web feed against the test broker: a picture whose list does not come
// goes out without circles after --unpaired-after-ms, and the feed says why;
// a list still goes only onto its own frame.
#include "WebFeedService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "zanthic/AQStream.h"
#include "zanthic/messageCodec.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/topology.h"
#include "zanthic/vision/imageUtils.h"

namespace zanthic {
namespace web {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kUnpairedAfterMs = 300;

class WebFeedServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing::brokerEnv(broker));
        config.brokerAddress = broker.address;
        config.connectionOptions = broker.options;
        config.imageAddress = testing::topicAddress(testing::uniqueName("web-images"));
        config.regionsAddress = testing::topicAddress(testing::uniqueName("web-regions"));
        config.unpairedAfterMs = kUnpairedAfterMs;
        config.slot = &slot;
        config.rate = &rate;
        peer = std::make_unique<AQStream>(broker.address.c_str(), broker.options.c_str());
        ASSERT_TRUE(peer->connect());
        images.reset(peer->createSender(config.imageAddress.c_str()));
        lists.reset(peer->createSender(config.regionsAddress.c_str()));
        ASSERT_TRUE(feed.initialize(&config));
        feed.start();
    }
    void TearDown() override { feed.stop(); }

    // Returns the record's data: the JPEG stream when encoding is jpeg.
    std::vector<unsigned char> publishFrame(const std::string& id,
                                            ImageEncoding encoding = ImageEncoding::raw) {
        cv::Mat picture(120, 160, CV_8UC3, cv::Scalar(60, 60, 60));
        IplImage image = cvIplImage(picture);
        std::unique_ptr<ImageRecord> record(packImageAs(&image, encoding, 50));
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        message.setContentType(imageContentType(encoding));
        message.setMessageId(id);
        images->sender.send(message, true);
        return record->data;
    }
    void publishList(const std::string& frameId, int faces) {
        ImageRegionListRecord list{};
        list.sourceId = "cam0";
        for (int i = 0; i < faces; ++i)
            list.regions.push_back(ImageRegionRecord{0, 20, 20, 30, 30});
        qpid::messaging::Message message = packMessage<ImageRegionListRecord>(&list);
        message.setContentType(kImageRegionsContentType);
        message.setCorrelationId(frameId);
        lists->sender.send(message, true);
    }
    // The next picture published after number, or null within timeout.
    LatestFrame::Frame nextPicture(uint64_t after, milliseconds timeout = milliseconds(5000)) {
        return slot.waitNewer(after, timeout);
    }

    testing::BrokerEnv broker;
    LatestFrame slot;
    RecentRate rate;
    WebFeedConfig config;
    WebFeedService feed;
    std::unique_ptr<AQStream> peer;
    std::unique_ptr<AQSender> images;
    std::unique_ptr<AQSender> lists;
};

TEST_F(WebFeedServiceTest, aFrameWithoutItsListGoesOutBareAfterTheWaitAndCirclesStayOnTheirFrame) {
    // Nothing came yet: that is what it says, not that detection keeps up.
    EXPECT_STREQ(feed.detectionState(), "waiting for frames");
    // No detector at all: the picture still comes, bare, after the wait.
    const Clock::time_point sent = Clock::now();
    publishFrame("cam0:web:1");
    LatestFrame::Frame bare = nextPicture(0);
    ASSERT_NE(bare, nullptr);
    EXPECT_GE(Clock::now() - sent, milliseconds(kUnpairedAfterMs));
    EXPECT_EQ(bare->faces, 0u);
    EXPECT_EQ(feed.withoutCircles(), 1u);
    EXPECT_STREQ(feed.detectionState(), "no region lists");

    // Its list, too late, is drawn on nothing; the next frame's on that frame.
    publishList("cam0:web:1", 2);
    publishFrame("cam0:web:2");
    publishList("cam0:web:2", 1);
    LatestFrame::Frame paired = nextPicture(bare->number);
    ASSERT_NE(paired, nullptr);
    EXPECT_EQ(paired->faces, 1u);
    EXPECT_STREQ(feed.detectionState(), "ok");

    // Lists that come, but not for this frame: detection lags.
    publishFrame("cam0:web:3");
    publishList("cam0:web:99", 1);
    LatestFrame::Frame late = nextPicture(paired->number);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->faces, 0u);
    EXPECT_STREQ(feed.detectionState(), "detection lagging");
    EXPECT_EQ(feed.withoutCircles(), 2u);
    EXPECT_EQ(feed.publishedFrames(), 3u);
    EXPECT_EQ(nextPicture(late->number, milliseconds(kUnpairedAfterMs * 3)), nullptr)
        << "a frame went out twice";
}

// Off, the feed shows only frames with their lists, as the window does.
TEST_F(WebFeedServiceTest, withoutTheWaitOnlyPairedFramesGoOut) {
    feed.stop();
    WebFeedService pairedOnly;
    config.unpairedAfterMs = 0;
    ASSERT_TRUE(pairedOnly.initialize(&config));
    pairedOnly.start();
    publishFrame("cam0:web:1");
    EXPECT_EQ(nextPicture(0, milliseconds(kUnpairedAfterMs * 4)), nullptr);
    publishFrame("cam0:web:2");
    publishList("cam0:web:2", 1);
    LatestFrame::Frame paired = nextPicture(0);
    ASSERT_NE(paired, nullptr);
    EXPECT_EQ(paired->faces, 1u);
    EXPECT_EQ(pairedOnly.withoutCircles(), 0u);
    pairedOnly.stop();
}

// A JPEG frame with nothing to draw on it goes out as the camera's own bytes;
// one with circles is drawn on and encoded again.
TEST_F(WebFeedServiceTest, jpegFramesGoOutAsTheyCameUnlessCirclesAreDrawn) {
    const std::vector<unsigned char> bare = publishFrame("cam0:web:1", ImageEncoding::jpeg);
    publishList("cam0:web:1", 0);
    LatestFrame::Frame first = nextPicture(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->jpeg, std::string(bare.begin(), bare.end()));

    const std::vector<unsigned char> drawn = publishFrame("cam0:web:2", ImageEncoding::jpeg);
    publishList("cam0:web:2", 1);
    LatestFrame::Frame circled = nextPicture(first->number);
    ASSERT_NE(circled, nullptr);
    EXPECT_EQ(circled->faces, 1u);
    EXPECT_NE(circled->jpeg, std::string(drawn.begin(), drawn.end()));
    const cv::Mat shown = cv::imdecode(
        std::vector<unsigned char>(circled->jpeg.begin(), circled->jpeg.end()), cv::IMREAD_COLOR);
    ASSERT_EQ(shown.size(), cv::Size(160, 120));
}

}  // namespace
}  // namespace web
}  // namespace zanthic
