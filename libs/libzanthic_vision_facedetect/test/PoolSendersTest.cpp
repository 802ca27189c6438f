// A pooled detector's senders to the cameras' face topics: bounded, idle ones
// closed, and a burst of made-up sourceIds never locks a sending camera out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "qpid/messaging/Duration.h"
#include "qpid/messaging/exceptions.h"
#include "serviceTestConfig.h"
#include "zanthic/AQStream.h"
#include "zanthic/messageCodec.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/topology.h"
#include "zanthic/vision/CameraSenders.h"
#include "zanthic/vision/FaceDetectService.h"
#include "zanthic/vision/imageUtils.h"

namespace {

using zanthic::CameraSenders;
using Clock = CameraSenders::Clock;
using std::chrono::seconds;

// Senders without a link (closing one does nothing), with the ids opened in order.
struct Opened {
    std::vector<std::string> ids;
    CameraSenders::Open open() {
        return [this](const std::string& id) {
            ids.push_back(id);
            return new zanthic::AQSender{};
        };
    }
};

TEST(CameraSendersTest, aFullSetGivesTheSlotOfTheCameraSeenLeastRecentlyAndKeepsTheOthers) {
    Opened opened;
    CameraSenders senders(3, seconds(60), opened.open());
    const Clock::time_point t0 = Clock::now();
    bool evicted = true;
    zanthic::AQSender* a = senders.senderFor("a", t0, &evicted);
    EXPECT_FALSE(evicted);
    senders.senderFor("b", t0 + seconds(1));
    senders.senderFor("c", t0 + seconds(2));
    EXPECT_EQ(senders.senderFor("a", t0 + seconds(3)), a) << "a known camera keeps its sender";
    senders.senderFor("d", t0 + seconds(4), &evicted);  // b is the least recent
    EXPECT_TRUE(evicted);
    EXPECT_EQ(senders.size(), 3u);
    EXPECT_FALSE(senders.holds("b"));
    EXPECT_TRUE(senders.holds("a") && senders.holds("c") && senders.holds("d"));
    // A camera that comes back gets a sender again, never a refusal.
    EXPECT_NE(senders.senderFor("b", t0 + seconds(5)), nullptr);
    EXPECT_EQ(opened.ids, (std::vector<std::string>{"a", "b", "c", "d", "b"}));
}

TEST(CameraSendersTest, sendersUnusedForTheIdleTimeAreClosed) {
    Opened opened;
    CameraSenders senders(8, seconds(10), opened.open());
    const Clock::time_point t0 = Clock::now();
    senders.senderFor("old", t0);
    senders.senderFor("busy", t0);
    senders.senderFor("busy", t0 + seconds(8));
    EXPECT_EQ(senders.closeIdle(t0 + seconds(9)), 0u);
    EXPECT_EQ(senders.closeIdle(t0 + seconds(10)), 1u);
    EXPECT_FALSE(senders.holds("old"));
    EXPECT_TRUE(senders.holds("busy"));
    EXPECT_EQ(senders.closeIdle(t0 + seconds(18)), 1u);
    EXPECT_EQ(senders.size(), 0u);
}

// A pooled detector on a queue of the test's own; the frames come straight
// into the queue, as the broker's bindings would put them there.
class PoolBurstTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
        config = serviceTestConfig(broker);
        config.pool = true;
        config.imageAddress =
            zanthic::testing::queueAddress(zanthic::testing::uniqueName("fd-pool"));
        peer.reset(new zanthic::AQStream(broker.address.c_str(), broker.options.c_str()));
        ASSERT_TRUE(peer->connect());
        frames.reset(peer->createSender(config.imageAddress.c_str()));
    }

    void publishFrame(const std::string& sourceId, const std::string& userId = "") {
        cv::Mat grey(32, 32, CV_8UC1, cv::Scalar(128));
        IplImage image = cvIplImage(grey);
        std::unique_ptr<ImageRecord> record(packImage(&image));
        record->sourceId = sourceId;
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        message.setContentType(kImageRecordContentType);
        message.setUserId(userId);
        frames->sender.send(message, true);
    }

    zanthic::testing::BrokerEnv broker;
    FaceDetectConfig config{};
    zanthic::testing::CaptureStdout out;
    std::unique_ptr<zanthic::FaceDetectService> service{new zanthic::FaceDetectService()};
    std::unique_ptr<zanthic::AQStream> peer;
    std::unique_ptr<zanthic::AQSender> frames;
};

// A camera id no other run uses (a source id holds no dots).
std::string uniqueSourceId() {
    std::string id = zanthic::testing::uniqueName("cam");
    std::replace(id.begin(), id.end(), '.', '-');
    return id;
}

TEST_F(PoolBurstTest, aBurstOfMadeUpSourceIdsLocksOutNeitherASendingNorANewCamera) {
    const std::string sending = uniqueSourceId();
    const std::string late = uniqueSourceId();
    std::unique_ptr<zanthic::AQReceiver> sendingLists(
        peer->createReceiver(zanthic::topology::faceTopicAddress(sending).c_str()));
    std::unique_ptr<zanthic::AQReceiver> lateLists(
        peer->createReceiver(zanthic::topology::faceTopicAddress(late).c_str()));
    ASSERT_TRUE(service->initialize(&config));
    service->start();

    const auto takeList = [](zanthic::AQReceiver& lists, const std::string& id) {
        ASSERT_TRUE(lists.receiver.fetch(lists.message, qpid::messaging::Duration(60000)))
            << id << ": no list came";
        lists.session->acknowledge(lists.message, false);
        std::unique_ptr<ImageRegionListRecord> list(
            unpackMessage<ImageRegionListRecord>(lists.message));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->sourceId, id);
    };
    // The sending camera's frames come between the made-up ones, each list
    // taken before the next burst (a subscription keeps only a few waiting).
    const int kMadeUp = 600, kEvery = 50;
    for (int i = 0; i < kMadeUp; ++i) {
        publishFrame("made-up-" + std::to_string(i));
        if ((i + 1) % kEvery != 0) continue;
        publishFrame(sending);
        SCOPED_TRACE("after made-up id " + std::to_string(i));
        takeList(*sendingLists, sending);
        if (HasFatalFailure()) return;
    }
    publishFrame(late);
    takeList(*lateLists, late);
    service->stop();
    EXPECT_EQ(service->getRefusedMessages(), 0u);
    EXPECT_NE(out.text().find("more than 256 cameras; closed the face topic"), std::string::npos)
        << out.text();
}

// What no role but a camera can send: the broker refuses a user-id that is
// not the sender's login, and the detector refuses frames without one of its
// pool senders' names.
TEST_F(PoolBurstTest, onlyFramesSentByThePoolSendersAreDetected) {
    const std::string login = peer->loginUser();
    ASSERT_FALSE(login.empty()) << "the test broker's options name no user";
    config.poolSenders = {login};
    const std::string camera = uniqueSourceId();
    std::unique_ptr<zanthic::AQReceiver> lists(
        peer->createReceiver(zanthic::topology::faceTopicAddress(camera).c_str()));
    ASSERT_TRUE(service->initialize(&config));
    service->start();
    const auto listComes = [&](int timeoutMs) {
        if (!lists->receiver.fetch(lists->message, qpid::messaging::Duration(timeoutMs)))
            return false;
        lists->session->acknowledge(lists->message, false);
        return true;
    };

    publishFrame(camera);  // no user named
    publishFrame(camera, login);
    EXPECT_TRUE(listComes(30000));
    EXPECT_FALSE(listComes(1000)) << "a list for the frame without a user-id";
    EXPECT_EQ(service->getRefusedMessages(), 1u);
    EXPECT_NE(out.text().find("frame refused: sent by an unnamed user"), std::string::npos)
        << out.text();
    // A user-id that names another user never reaches the pool: the broker
    // refuses it, and ends the sender's session.
    EXPECT_THROW(
        {
            publishFrame(camera, login + "-not");
            listComes(2000);
        },
        qpid::messaging::MessagingException);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    service->stop();
    EXPECT_EQ(service->getDetectedFrames(), 1u);
    EXPECT_EQ(service->getRefusedMessages(), 1u);
}

// A camera given its own user is detected only when sent by that user, even
// when the user is also one of the plain senders; a camera not named goes by
// the plain senders, and with none of them is refused.
TEST_F(PoolBurstTest, aCameraWithItsOwnSenderIsDetectedOnlyFromThatUser) {
    const std::string login = peer->loginUser();
    ASSERT_FALSE(login.empty()) << "the test broker's options name no user";
    const std::string own = uniqueSourceId(), other = uniqueSourceId();
    struct Case {
        const char* what;
        std::vector<std::string> users;
        std::map<std::string, std::string> cameras;
        std::string sourceId, userId;
        bool detected;
        const char* refusal;
    };
    const Case cases[] = {
        {"its own user", {}, {{own, login}}, own, login, true, ""},
        {"no user", {login}, {{own, login}}, own, "", false, "frame refused: camera '"},
        {"a plain sender is not its user",
         {login},
         {{own, "camera-" + own}},
         own,
         login,
         false,
         "not its own sender"},
        {"a camera not named, from a plain sender",
         {login},
         {{own, login}},
         other,
         login,
         true,
         ""},
        {"a camera not named, no plain senders",
         {},
         {{own, login}},
         other,
         login,
         false,
         "not one of the pool's senders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.reset(new zanthic::FaceDetectService());
        config.poolSenders = c.users;
        config.poolCameraSenders = c.cameras;
        std::unique_ptr<zanthic::AQReceiver> lists(
            peer->createReceiver(zanthic::topology::faceTopicAddress(c.sourceId).c_str()));
        ASSERT_TRUE(service->initialize(&config));
        service->start();
        const std::string before = out.text();
        publishFrame(c.sourceId, c.userId);
        const bool came = lists->receiver.fetch(
            lists->message, qpid::messaging::Duration(c.detected ? 30000 : 1000));
        if (came) lists->session->acknowledge(lists->message, false);
        service->stop();
        EXPECT_EQ(came, c.detected);
        EXPECT_EQ(service->getRefusedMessages(), c.detected ? 0u : 1u);
        if (!c.detected) {
            EXPECT_NE(out.text().find(c.refusal, before.size()), std::string::npos) << out.text();
        }
    }
}

}  // namespace
