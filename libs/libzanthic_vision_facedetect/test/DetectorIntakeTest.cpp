// Each of the detector's intakes on a real queue: which frames it hands out,
// how many it skips, and that each frame is acknowledged once, where it
// should be: a frame handed out and dropped before its list comes again in a
// pool, and never otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qpid/messaging/Duration.h"
#include "zanthic/AQStream.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/vision/DetectorIntake.h"
#include "zanthic/vision/FaceDetectConfig.h"

namespace {

using qpid::messaging::Duration;
using qpid::messaging::Message;

constexpr int kFrames = 5;
constexpr uint32_t kWindow = 16;
constexpr int kFetchTimeoutMs = 100;

// A frame of camera "cam": the body opens with its sourceId as Avro writes it.
Message frame(int i) {
    Message m(std::string(1, char(2 * 3)) + "cam" + "picture");
    m.setMessageId("f" + std::to_string(i));
    return m;
}

struct IntakeCase {
    const char* what;
    bool pool;
    bool everyFrame;
    int workers;
    bool drain;
    std::vector<std::string> handed;
    int skipped;
    bool droppedComesAgain;  // the last frame handed out, whose list never went
};

const std::vector<std::string> kAll = {"f0", "f1", "f2", "f3", "f4"};

const IntakeCase kCases[] = {
    {"newest, one worker", false, false, 1, false, {"f4"}, kFrames - 1, false},
    {"newest, one worker with the drain", false, false, 1, true, {"f4"}, kFrames - 1, false},
    {"newest, two workers", false, false, 2, false, {"f4"}, kFrames - 1, false},
    {"every frame, one worker", false, true, 1, false, kAll, 0, false},
    {"every frame, two workers", false, true, 2, false, kAll, 0, false},
    {"pool, one worker", true, false, 1, false, kAll, 0, true},
    {"pool, two workers", true, false, 2, false, kAll, 0, true},
};

TEST(DetectorIntake, handsOutAndAcknowledgesEachFrameOnce) {
    zanthic::testing::BrokerEnv broker;
    ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
    for (const IntakeCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string address =
            zanthic::testing::queueAddress(zanthic::testing::uniqueName("intake"));
        auto detector =
            std::make_unique<zanthic::AQStream>(broker.address.c_str(), broker.options.c_str());
        ASSERT_TRUE(detector->connect());
        std::unique_ptr<zanthic::AQReceiver> in(detector->createReceiver(address.c_str()));
        in->receiver.setCapacity(kWindow);
        zanthic::AQStream camera(broker.address.c_str(), broker.options.c_str());
        ASSERT_TRUE(camera.connect());
        std::unique_ptr<zanthic::AQSender> out(camera.createSender(address.c_str()));
        Message none;
        ASSERT_FALSE(in->receiver.fetch(none, Duration::IMMEDIATE));  // grants the window
        for (int i = 0; i < kFrames; ++i) out->sender.send(frame(i), true);
        // All of them in the window, so that a skipping intake meets them at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (in->receiver.getAvailable() < uint32_t(kFrames) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        FaceDetectConfig config{};
        config.pool = c.pool;
        config.everyFrame = c.everyFrame;
        config.workers = c.workers;
        config.drainWhileDetecting = c.drain;
        int skipped = 0;
        std::unique_ptr<zanthic::DetectorIntake> intake =
            zanthic::makeDetectorIntake(config, *in, kFetchTimeoutMs, [&] { ++skipped; });
        std::vector<std::string> handed;
        // A turn as a worker's: the list of every frame but the last goes out.
        for (int idle = 0; idle < 3;) {
            std::optional<zanthic::IntakeFrame> next = intake->next();
            if (!next) {
                ++idle;
                continue;
            }
            idle = 0;
            handed.push_back(next->message.getMessageId());
            if (handed.size() == c.handed.size()) break;
            intake->beforeList(next->message);
            intake->detected(next->message, true);
        }
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(skipped, c.skipped);
        intake.reset();
        in.reset();
        detector.reset();  // the detector dies: what it did not acknowledge goes back

        zanthic::AQStream other(broker.address.c_str(), broker.options.c_str());
        ASSERT_TRUE(other.connect());
        std::unique_ptr<zanthic::AQReceiver> again(other.createReceiver(address.c_str()));
        Message m;
        const bool came = again->receiver.fetch(m, Duration(c.droppedComesAgain ? 5000 : 500));
        EXPECT_EQ(came, c.droppedComesAgain);
        if (came) {
            EXPECT_EQ(m.getMessageId(), c.handed.back());
            again->session->acknowledge(true);
            EXPECT_FALSE(again->receiver.fetch(m, Duration(300))) << "one frame only";
        }
    }
}

}  // namespace
