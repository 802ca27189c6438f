#include "zanthic/vision/ImageDisplayService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "CuttableLink.h"
#include "displayTestSupport.h"
#include "zanthic/messageCodec.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/vision/imageUtils.h"

namespace {

using namespace zanthic::displaytest;
using zanthic::testing::CaptureStdout;
using Clock = std::chrono::steady_clock;

const char* kWindow = "Display";

// A display service on topics of its own, whose worker the test calls on its
// own thread (so every HighGUI call stays on that thread).
class DisplayService : public ::testing::Test {
  protected:
    void SetUp() override {
        photo = testPhoto();
        if (photo.empty()) GTEST_SKIP() << "astronaut.png missing (python3-skimage)";
        zanthic::testing::BrokerEnv broker;
        ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
        const std::string images =
            zanthic::testing::topicAddress(zanthic::testing::uniqueName("display.images"));
        const std::string regions =
            zanthic::testing::topicAddress(zanthic::testing::uniqueName("display.regions"));
        config = ImageDisplayConfig{broker.address, broker.options, images, regions, 10, kWindow};
        service.reset(new zanthic::ImageDisplayService());
        {
            CaptureStdout quiet;
            ASSERT_TRUE(service->initialize(&config));
        }
        publisher.reset(new Publisher(images, regions));
    }

    // One worker call; what it writes to standard output.
    std::string work() {
        CaptureStdout out;
        service->threadSafeWorker();
        return out.text();
    }

    cv::Mat photo;
    ImageDisplayConfig config;
    std::unique_ptr<zanthic::ImageDisplayService> service;
    std::unique_ptr<Publisher> publisher;
};

struct ShownCase {
    const char* name;
    std::vector<ImageRegionRecord> regions;
    bool listDecodes;
};

void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayServiceShows : public DisplayService,
                            public ::testing::WithParamInterface<ShownCase> {};

TEST_P(DisplayServiceShows, photoWithWhiteCirclesExactlyWhereListSays) {
    const ShownCase& c = GetParam();
    const ImageRegionListRecord list = regionList(c.regions);
    publisher->sendImage(photo);
    if (c.listDecodes)
        publisher->sendRegions(list);
    else
        publisher->sendRegionsBody(std::string("\x02", 1));  // a string length with no bytes
    const std::string out = work();
    if (c.listDecodes) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_EQ(out.rfind("Error decoding avro: ", 0), 0u) << out;
    }
    const cv::Mat expected = c.listDecodes ? withCircles(photo, list) : photo;
    EXPECT_EQ(windowDifference(kWindow, expected, true), 0.0);
    if (c.listDecodes && !c.regions.empty()) {
        // The circles really are there: the plain photo does not match.
        EXPECT_GT(windowDifference(kWindow, photo, true, 0), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DisplayServiceShows,
    ::testing::Values(
        // Where OpenCV's reference detector finds the astronaut's face.
        ShownCase{"detectedFace", {region(220, 47, 121, 121)}, true},
        ShownCase{"threeOverlapping",
                  {region(220, 47, 121, 121), region(250, 80, 60, 60), region(10, 20, 5, 5)},
                  true},
        ShownCase{"emptyList", {}, true},
        ShownCase{"listThatDoesNotDecode", {region(220, 47, 121, 121)}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayService, noImageWithin100msReturnsSilentlyWithoutTakingAList) {
    publisher->sendRegions(regionList({region(220, 47, 121, 121)}));
    const auto start = Clock::now();
    EXPECT_EQ(work(), "");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(service->regionsReceiver->message.getContentSize(), 0u);

    // The list is still there for the next image.
    publisher->sendImage(photo);
    EXPECT_EQ(work(), "");
    EXPECT_EQ(windowDifference(kWindow, withCircles(photo, regionList({region(220, 47, 121, 121)})),
                               true),
              0.0);
}

TEST_F(DisplayService, imageThatDoesNotDecodeIsDroppedAndLeavesTheListForTheNext) {
    const ImageRegionListRecord list = regionList({region(100, 50, 40, 60)});
    publisher->sendImageBody("\x7f");
    publisher->sendRegions(list);
    const std::string out = work();
    EXPECT_EQ(out.rfind("Error decoding avro: ", 0), 0u) << out;
    EXPECT_NE(out.find("\nCould not unpack message.\n"), std::string::npos) << out;
    EXPECT_EQ(service->regionsReceiver->message.getContentSize(), 0u);

    publisher->sendImage(photo);
    EXPECT_EQ(work(), "");
    EXPECT_EQ(windowDifference(kWindow, withCircles(photo, list), true), 0.0);
}

// The face detector publishes no list for such a record, so taking one would
// pair every later image with the list of the image before it.
TEST_F(DisplayService, imageRecordThatCannotBeRebuiltLeavesTheListForTheNext) {
    ImageRecord bad{};
    bad.width = -640;
    bad.height = 480;
    bad.nChannels = 3;
    bad.widthStep = 1920;
    const ImageRegionListRecord list = regionList({region(300, 200, 50, 50)});
    publisher->sendImageBody(packMessage(&bad).getContent());
    publisher->sendRegions(list);
    const std::string out = work();
    EXPECT_EQ(out.rfind("[ERROR] Bad Image Data\n", 0), 0u) << out;
    EXPECT_NE(out.find("\nCould not unpack portable image.\n"), std::string::npos) << out;
    EXPECT_EQ(service->regionsReceiver->message.getContentSize(), 0u);

    publisher->sendImage(photo);
    EXPECT_EQ(work(), "");
    EXPECT_EQ(windowDifference(kWindow, withCircles(photo, list), true), 0.0);
}

TEST_F(DisplayService, imageWaitsForItsListAndImagesPairWithListsInOrder) {
    cv::Mat flipped;
    cv::flip(photo, flipped, 1);
    const ImageRegionListRecord first = regionList({region(220, 47, 121, 121)});
    const ImageRegionListRecord second = regionList({region(300, 47, 121, 121)});
    publisher->sendImage(photo);
    publisher->sendImage(flipped);

    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Publisher(config.imageAddress, config.regionsAddress).sendRegions(first);
    });
    const auto start = Clock::now();
    EXPECT_EQ(work(), "");
    const auto waited = Clock::now() - start;
    late.join();
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_EQ(windowDifference(kWindow, withCircles(photo, first), true), 0.0);

    publisher->sendRegions(second);
    EXPECT_EQ(work(), "");
    EXPECT_EQ(windowDifference(kWindow, withCircles(flipped, second), true), 0.0);
}

// A camera without ids outruns a window of two frames: the first frame goes
// before its list comes, and that list must not move on to the next frame,
// nor each list after it.
TEST_F(DisplayService, framesWithoutIdsThatLeftTheWindowKeepTheOthersInStep) {
    config.pairingWindowFrames = 2;
    service.reset(new zanthic::ImageDisplayService());
    {
        CaptureStdout quiet;
        ASSERT_TRUE(service->initialize(&config));
    }
    std::vector<cv::Mat> frames(3);
    frames[0] = photo;
    cv::flip(photo, frames[1], 1);
    cv::flip(photo, frames[2], 0);
    const std::vector<ImageRegionListRecord> lists = {regionList({region(220, 47, 121, 121)}),
                                                      regionList({region(300, 60, 100, 100)}),
                                                      regionList({region(100, 200, 80, 80)})};
    for (const cv::Mat& frame : frames) publisher->sendImage(frame);
    for (const ImageRegionListRecord& list : lists) publisher->sendRegions(list);
    EXPECT_EQ(work(), "");
    EXPECT_EQ(windowDifference(kWindow, withCircles(frames[2], lists[2]), true), 0.0);
}

// Lists that name their frames are drawn on those frames only, however the
// two topics interleave: a list that comes late or early never lands on
// another frame, and the newest frame with its list is what is shown.
TEST_F(DisplayService, listsWithIdsAreDrawnOnlyOnTheirOwnFrames) {
    cv::Mat flipped;
    cv::flip(photo, flipped, 1);
    const ImageRegionListRecord forA = regionList({region(220, 47, 121, 121)});
    const ImageRegionListRecord forB = regionList({region(300, 60, 100, 100)});
    publisher->sendImage(photo, true, "cam0:t:1");
    publisher->sendImage(flipped, true, "cam0:t:2");
    publisher->sendRegions(forB, true, "cam0:t:2");
    EXPECT_EQ(work(), "");
    EXPECT_EQ(windowDifference(kWindow, withCircles(flipped, forB), true), 0.0);

    // The list of the older frame comes after a newer frame was shown: it has no frame any more.
    publisher->sendRegions(forA, true, "cam0:t:1");
    const auto start = Clock::now();
    EXPECT_EQ(work(), "");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(windowDifference(kWindow, withCircles(flipped, forB), true, 300), 0.0);

    // A list may also arrive before its frame.
    publisher->sendRegions(forA, true, "cam0:t:3");
    publisher->sendImage(photo, true, "cam0:t:3");
    EXPECT_EQ(work(), "");
    EXPECT_EQ(windowDifference(kWindow, withCircles(photo, forA), true), 0.0);
    EXPECT_EQ(service->getShownFrames(), 2u);
    EXPECT_EQ(service->getDroppedFrames(), 1u);
}

// With --unpaired-after-ms a frame whose list does not come is shown bare
// once it has waited that long; its list, when it comes after all, draws on
// nothing.
TEST_F(DisplayService, aFrameWhoseListIsLateIsShownWithoutCirclesWhenAskedTo) {
    config.unpairedAfterMs = 300;
    service.reset(new zanthic::ImageDisplayService());
    {
        CaptureStdout quiet;
        ASSERT_TRUE(service->initialize(&config));
    }
    const auto sent = Clock::now();
    publisher->sendImage(photo, true, "cam0:u:1");
    for (int call = 0; call < 20 && service->getShownWithoutCircles() == 0; ++call) work();
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(300));
    EXPECT_EQ(service->getShownWithoutCircles(), 1u);
    EXPECT_EQ(service->getShownFrames(), 0u);
    EXPECT_EQ(windowDifference(kWindow, photo, true), 0.0);

    publisher->sendRegions(regionList({region(220, 47, 121, 121)}), true, "cam0:u:1");
    EXPECT_EQ(work(), "");
    EXPECT_EQ(windowDifference(kWindow, photo, true, 300), 0.0);
    EXPECT_EQ(service->getShownFrames() + service->getShownWithoutCircles(), 1u);
}

// Messages that say they are something else are refused and counted: they
// neither show nor pair, even when their bodies would decode.
TEST_F(DisplayService, messagesOfAnotherContentTypeAreRefused) {
    zanthic::testing::BrokerEnv broker;
    ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
    zanthic::AQStream peer(broker.address.c_str(), broker.options.c_str());
    ASSERT_TRUE(peer.connect());
    std::unique_ptr<zanthic::AQSender> images(peer.createSender(config.imageAddress.c_str()));
    std::unique_ptr<zanthic::AQSender> lists(peer.createSender(config.regionsAddress.c_str()));
    const ImageRegionListRecord wrong = regionList({region(10, 10, 50, 50)});
    const ImageRegionListRecord right = regionList({region(220, 47, 121, 121)});
    IplImage view = cvIplImage(photo);
    std::unique_ptr<ImageRecord> record(packImage(&view));

    qpid::messaging::Message image = packMessage(record.get());
    image.setContentType("image/png");
    image.setMessageId("typed:1");
    images->sender.send(image, true);
    ImageRegionListRecord copy = wrong;
    qpid::messaging::Message list = packMessage(&copy);
    list.setContentType("text/plain");
    list.setCorrelationId("typed:2");
    lists->sender.send(list, true);
    publisher->sendImage(photo, true, "typed:2");
    publisher->sendRegions(right, true, "typed:2");

    const std::string out = work();
    EXPECT_NE(out.find("Refused a message of content type image/png"), std::string::npos) << out;
    EXPECT_EQ(windowDifference(kWindow, withCircles(photo, right), true), 0.0);
    work();  // the list from the other connection may come after the show
    EXPECT_EQ(service->getRefusedMessages(), 2u);
    EXPECT_EQ(service->getShownFrames(), 1u);
}

// Forty circles of radius about 1e9 across the picture used to hold the
// display for minutes; now the frame is shown at once, and so is the next.
TEST_F(DisplayService, aListOfGiantCirclesDoesNotHoldTheDisplay) {
    std::vector<ImageRegionRecord> giants;
    for (int i = 0; i < 40; ++i) {
        const int radius = 1000000000 - i * 1000;
        giants.push_back(region(320 - 2 * radius, 240 - radius, 2 * radius, 2 * radius));
    }
    cv::Mat flipped;
    cv::flip(photo, flipped, 1);
    const ImageRegionListRecord next = regionList({region(220, 47, 121, 121)});
    const auto start = Clock::now();
    publisher->sendImage(photo, true, "giant:1");
    publisher->sendRegions(regionList(giants), true, "giant:1");
    EXPECT_EQ(work(), "");
    publisher->sendImage(flipped, true, "giant:2");
    publisher->sendRegions(next, true, "giant:2");
    EXPECT_EQ(work(), "");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(windowDifference(kWindow, withCircles(flipped, next), true), 0.0);
    EXPECT_EQ(service->getShownFrames(), 2u);
}

TEST_F(DisplayService, startedServiceShowsImagesFromItsOwnThread) {
    const ImageRegionListRecord list = regionList({region(220, 47, 121, 121)});
    CaptureStdout out;
    service->start();
    publisher->sendImage(photo);
    publisher->sendRegions(list);
    EXPECT_EQ(windowDifference(kWindow, withCircles(photo, list), false), 0.0);
    // Let the worker leave its wait for a list, then stop it.
    service->running = false;
    publisher->sendImage(photo);
    publisher->sendRegions(list);
    service->stop();
    EXPECT_NE(out.text().find("Zanthic Service Closing"), std::string::npos);
}

TEST(DisplayServiceBrokerLoss, reportsEachBrokerErrorAndPausesInsteadOfSpinning) {
    zanthic::testing::BrokerEnv broker;
    ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
    CuttableLink link(broker.address);
    ImageDisplayConfig config{
        link.address(),
        broker.options,
        zanthic::testing::topicAddress(zanthic::testing::uniqueName("display.lost.images")),
        zanthic::testing::topicAddress(zanthic::testing::uniqueName("display.lost.regions")),
        10,
        kWindow};
    zanthic::ImageDisplayService service;
    CaptureStdout out;
    ASSERT_TRUE(service.initialize(&config));
    service.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    link.cut();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    service.stop();

    const std::string text = out.text();
    size_t errors = 0;
    for (size_t at = text.find("unknown messaging error: "); at != std::string::npos;
         at = text.find("unknown messaging error: ", at + 1))
        ++errors;
    // One try a second while the connection stays dead.
    EXPECT_GE(errors, 1u) << text;
    EXPECT_LE(errors, 5u) << text;
}

}  // namespace
