// The detector's intake by camera, its per-camera counts and the parsing of
// --pool-senders, without a broker.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qpid/messaging/Message.h"
#include "zanthic/messageCodec.h"
#include "zanthic/vision/FaceDetectConfig.h"
#include "zanthic/vision/FrameIntake.h"
#include "zanthic/vision/SourceCounts.h"

namespace {

using qpid::messaging::Message;
using zanthic::FrameIntake;

// A frame of camera sourceId; name goes into its message-id ("" for none)
// and its correlation-id, which tells the frames apart in any case.
Message frame(const std::string& sourceId, const std::string& name, bool withId) {
    ImageRecord record{};
    record.sourceId = sourceId;
    record.data.assign(16, 7);
    Message message = packMessage<ImageRecord>(&record);
    if (withId) message.setMessageId(name);
    message.setCorrelationId(name);
    return message;
}

// The subjects of every frame the intake gives, in the order it gives them.
std::vector<std::string> drain(FrameIntake& intake) {
    std::vector<std::string> out;
    while (auto next = intake.next()) out.push_back(next->getCorrelationId());
    return out;
}

TEST(FrameIntakeTest,
     keepsEachCamerasNewestIdentifiedFrameAndEveryIdlessOneAndServesCamerasInTurn) {
    struct Case {
        const char* what;
        std::vector<Message> frames;
        std::vector<std::string> served;
        size_t skipped;
    };
    const Case cases[] = {
        {"one camera: the newest frame with an id",
         {frame("a", "a1", true), frame("a", "a2", true), frame("a", "a3", true)},
         {"a3"},
         2},
        {"frames without ids each, in order",
         {frame("a", "a1", false), frame("a", "a2", false), frame("a", "a3", false)},
         {"a1", "a2", "a3"},
         0},
        {"mixed: id-less ones stay, the identified one is the newest",
         {frame("a", "a1", true), frame("a", "x1", false), frame("a", "a2", true),
          frame("a", "x2", false)},
         {"x1", "a2", "x2"},
         1},
        {"a busy camera gets one turn as the quiet one does",
         {frame("a", "a1", true), frame("b", "b1", true), frame("b", "b2", true),
          frame("b", "b3", true)},
         {"a1", "b3"},
         2},
        {"id-less frames of two cameras alternate",
         {frame("a", "a1", false), frame("a", "a2", false), frame("b", "b1", false),
          frame("b", "b2", false)},
         {"a1", "b1", "a2", "b2"},
         0},
        {"a body without a readable sourceId waits under the shared key",
         {Message("junk"), Message(""), frame("a", "a1", true)},
         {"", "a1", ""},
         0},
    };
    for (const Case& c : cases) {
        size_t skipped = 0;
        FrameIntake intake([&] { ++skipped; });
        for (const Message& m : c.frames) intake.add(m);
        EXPECT_EQ(drain(intake), c.served) << c.what;
        EXPECT_EQ(skipped, c.skipped) << c.what;
        EXPECT_TRUE(intake.empty()) << c.what;
    }
}

TEST(FrameIntakeTest, holdsBoundedFramesWhateverComes) {
    size_t skipped = 0;
    FrameIntake intake([&] { ++skipped; });
    // Id-less frames beyond the bound: the camera's oldest go.
    for (size_t i = 0; i < FrameIntake::kMaxIdless + 3; ++i)
        intake.add(frame("a", "a" + std::to_string(i), false));
    EXPECT_EQ(intake.size(), FrameIntake::kMaxIdless);
    EXPECT_EQ(skipped, 3u);
    EXPECT_EQ(intake.next()->getCorrelationId(), "a3");
    intake.clear();
    EXPECT_EQ(skipped, 3u + FrameIntake::kMaxIdless - 1);

    // Made-up cameras beyond the bound share one key: one turn, one frame.
    skipped = 0;
    for (size_t i = 0; i < FrameIntake::kMaxSources + 50; ++i)
        intake.add(frame("cam" + std::to_string(i), "f" + std::to_string(i), true));
    EXPECT_EQ(intake.size(), FrameIntake::kMaxSources + 1);
    EXPECT_EQ(skipped, 49u);
    EXPECT_EQ(drain(intake).back(), "f" + std::to_string(FrameIntake::kMaxSources + 49));
}

TEST(FrameIntakeTest, peeksTheSourceIdAtTheHeadOfAnImageRecord) {
    EXPECT_EQ(zanthic::peekSourceId(frame("cam7", "f", true)), std::string("cam7"));
    const std::string longest(64, 'x');
    EXPECT_EQ(zanthic::peekSourceId(frame(longest, "f", true)), longest);
    for (const std::string& body :
         {std::string(), std::string("\x02"), std::string("\x00", 1), std::string("\x01x"),
          std::string("\x82\x01") + std::string(65, 'x')})
        EXPECT_EQ(zanthic::peekSourceId(Message(body)), std::nullopt) << body.size();
}

TEST(SourceCountsTest, countsAtMostTheBoundOfCamerasApartAndTheRestAsOther) {
    zanthic::SourceCounts counts;
    std::vector<std::string> told;
    counts.count("early");
    zanthic::SourceCounts::Read readEarly;
    counts.watch([&](const std::string& label, zanthic::SourceCounts::Read read) {
        told.push_back(label);
        if (label == "early") readEarly = read;
    });
    EXPECT_EQ(told, std::vector<std::string>{"early"}) << "a watcher hears of the labels so far";
    for (size_t i = 0; i < zanthic::SourceCounts::kLabelled + 10; ++i)
        counts.count("cam" + std::to_string(i));
    counts.count("not a camera!");
    counts.count("early");
    EXPECT_EQ(told.size(), zanthic::SourceCounts::kLabelled + 1);
    EXPECT_EQ(told.back(), "other");
    EXPECT_EQ(counts.of("early"), 2u);
    EXPECT_EQ(readEarly(), 2u);
    EXPECT_EQ(counts.of("cam0"), 1u);
    EXPECT_EQ(counts.of("other"), 11u + 1u);
    EXPECT_EQ(counts.of("cam260"), 0u);
}

TEST(PoolSendersParsingTest, acceptsUsersAndCameraUsersAndRefusesTheRest) {
    struct Case {
        const char* list;
        bool ok;
        std::vector<std::string> users;
        std::map<std::string, std::string> cameras;
    };
    const Case cases[] = {
        {"", true, {}, {}},
        {"camera", true, {"camera"}, {}},
        {"camera,ops", true, {"camera", "ops"}, {}},
        {"cam1=camera-cam1", true, {}, {{"cam1", "camera-cam1"}}},
        {"cam1=camera-cam1,camera,cam2=camera-cam2",
         true,
         {"camera"},
         {{"cam1", "camera-cam1"}, {"cam2", "camera-cam2"}}},
        {"camera,", false, {}, {}},
        {",camera", false, {}, {}},
        {"a, b", false, {}, {}},
        {"cam1=", false, {}, {}},
        {"=camera", false, {}, {}},
        {"cam.1=camera", false, {}, {}},
        {"cam1=a=b", false, {}, {}},
        {"cam1=a,cam1=b", false, {}, {}},
    };
    for (const Case& c : cases) {
        FaceDetectConfig config{};
        const zanthic::common::Problem problem = zanthic::parsePoolSenders(c.list, config);
        EXPECT_EQ(!problem, c.ok) << c.list << ": " << problem.message();
        EXPECT_EQ(config.poolSenders, c.users) << c.list;
        EXPECT_EQ(config.poolCameraSenders, c.cameras) << c.list;
    }
}

}  // namespace
