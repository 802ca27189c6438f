// facedetect_host as a process: its settings, the START wait, detection through
// the real broker and its stop signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "haarTestSupport.h"
#include "qpid/messaging/Duration.h"
#include "zanthic/AQStream.h"
#include "zanthic/messageCodec.h"
#include "zanthic/records.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/testing/ProgramRun.h"
#include "zanthic/topology.h"
#include "zanthic/vision/imageUtils.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using zanthic::testing::queueAddress;
using zanthic::testing::topicAddress;
using zanthic::testing::uniqueName;

// ZANTHIC_BINARY_DIR is a string literal, which the compiler joins with the path after it.
const std::string kHost = ZANTHIC_BINARY_DIR "/bin/facedetect_host";

// One facedetect_host process with its output in a file.
class Host : public zanthic::testing::ProgramRun {
  public:
    explicit Host(const std::vector<std::string>& args) : ProgramRun(kHost, args) {}
    int stop(int signal) { return ProgramRun::stop(signal); }
};

// No broker is named, because the settings are checked before the host connects. With several bad
// flags, the detector's own checks come first in FaceDetectSettings::problem(), so the scale
// factor is reported ahead of the workers and the status interval.
TEST(FaceDetectHostSettings, badValuesEndWithStatus2BeforeAnythingStarts) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"--scale-factor", "1"}, "scale factor"},
        {{"--scale-factor", "fast"}, "--scale-factor"},
        {{"--min-neighbors", "-1"}, "neighbours"},
        {{"--flags", "16"}, "flags"},
        {{"--min-size", "30"}, "--min-size"},
        {{"--cascade", ""}, "cascade"},
        {{"--status-interval", "0"}, "--status-interval"},
        {{"--no-such-flag"}, "--no-such-flag"},
        {{"--max-frame-pixels", "0"}, "--max-frame-pixels"},
        {{"--backlog", "some"}, "--backlog must be latest or all, not 'some'"},
        {{"--drain-while-detecting", "yes"}, "--drain-while-detecting must be on or off, not 'yes'"},
        {{"--detector", "dnn"}, "--detector must be haar or blazeface, not 'dnn'"},
        // Of several problems the first is said.
        {{"--scale-factor", "1", "--workers", "0", "--status-interval", "0"},
         "facedetect_host: the scale factor must be a number greater than 1\n"},
        {{"--pool", "--regions-address", "vision.FaceTopic1"}, "cannot be given with --pool"},
        {{"--pool", "--pool-sender-idle", "0"}, "idle time of a camera's face topic"},
        {{"--pool-senders", "camera"}, "--pool-senders needs --pool"},
        {{"--pool", "--pool-senders", "camera,,x"}, "user names separated by commas"},
        {{"--pool", "--pool-senders", "camera,"}, "user names separated by commas"},
        {{"--workers", "0"}, "detecting workers must be 1 to 64"},
        {{"--workers", "65"}, "detecting workers must be 1 to 64"},
        {{"--opencv-threads", "-1"}, "OpenCV's threads"},
    };
    for (const Case& c : cases) {
        Host host(c.args);
        // The process must end by itself: no signal is sent, so a host that accepted the bad value
        // would not give status 2 here.
        EXPECT_EQ(host.wait(), 2) << c.args[0];
        EXPECT_NE(host.output().find(c.says), std::string::npos) << host.output();
    }
}

// A wrong login and options that do not parse each say what they are, and
// neither shows the password.
TEST(FaceDetectHostSettings, wrongLoginAndUnparsableOptionsSayWhichItIs) {
    zanthic::testing::BrokerEnv broker;
    ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
    struct Case {
        const char* options;
        int status;
        const char* says;
    };
    // Status 2 is for options that can be judged without a broker: an unknown key, or a map with
    // no closing brace. The first case is well formed, so only the broker can refuse it, and the
    // host ends with 1.
    const Case cases[] = {
        {"{username: zanthic, password: not-the-password}", 1, "Authentication failed"},
        {"{username: zanthic, pasword: not-the-password}", 2, "unknown connection option pasword"},
        {"{username: zanthic, password: not-the-password", 2, "not a connection-options map"},
    };
    const std::string file = ::testing::TempDir() + "/fdh-login-options";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::remove(file.c_str());
        // The temporary stream is closed at the end of this statement, so the options are on disk
        // before the host starts.
        std::ofstream(file) << c.options << "\n";
        // The file holds a password, so only its owner may read or write it. It is removed before
        // each case so that nothing is left over from the one before.
        chmod(file.c_str(), 0600);
        Host host({"--broker", broker.address, "--connection-options-file", file});
        EXPECT_EQ(host.wait(), c.status) << host.output();
        EXPECT_NE(host.output().find(c.says), std::string::npos) << host.output();
        EXPECT_EQ(host.output().find("not-the-password"), std::string::npos) << host.output();
    }
    std::remove(file.c_str());
}

TEST(FaceDetectHostSettings, helpNamesEveryFlagAndTheDefaults) {
    Host host({"--help"});
    EXPECT_EQ(host.wait(), 0);
    const std::string help = host.output();
    // The topic and queue names come from the topology constants, so the help is compared with the
    // names the programs use and not with copies of them.
    for (const char* text :
         {"--broker", "--connection-options-file", "--cascade", "haarcascade_frontalface_alt.xml",
          "--scale-factor", "(default 1.1)", "--min-neighbors", "--flags", "--min-size",
          "(default 30x30)", "--image-address", zanthic::topology::kVideoTopicName,
          "--regions-address", zanthic::topology::kFaceTopicName, "--start-now", "--pool",
          zanthic::topology::kFacePoolQueueName,
          "ZANTHIC_CONNECTION_OPTIONS"})
        EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
}

// Lets the test play the camera and the display around a host process: images go out through one
// sender, face lists come back through one receiver, and commands go to the host's own queue.
// Tests build their arguments with hostArgs(), so that the host uses the same three addresses.
class FaceDetectHostBroker : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
        // Names of their own for each test keep messages of other tests, or of hosts running on
        // the same broker, out of this one.
        imageAddress = topicAddress(uniqueName("fdh-images"));
        regionsAddress = topicAddress(uniqueName("fdh-regions"));
        commandAddress = queueAddress(uniqueName("fdh-commands"));
        peer.reset(new zanthic::AQStream(broker.address.c_str(), broker.options.c_str()));
        ASSERT_TRUE(peer->connect());
        // Subscribed before a host is launched, because a topic keeps nothing for receivers that
        // come later and the first list could be lost.
        regions.reset(peer->createReceiver(regionsAddress.c_str()));
        images.reset(peer->createSender(imageAddress.c_str()));
    }

    // The status interval of one second makes the "detected N frames" line appear soon enough to
    // be waited for. The test's own flags follow the common ones.
    std::vector<std::string> hostArgs(std::vector<std::string> more) const {
        std::vector<std::string> args = {
            "--image-address",   imageAddress,   "--regions-address", regionsAddress,
            "--command-address", commandAddress, "--status-interval", "1"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    void sendCommand(ServiceCommand command, uint64_t ttlMs = 0) {
        // A sender is made for each command, and the send waits for the broker's confirmation, so
        // the command has been handed over before the sender goes away.
        std::unique_ptr<zanthic::AQSender> sender(peer->createSender(commandAddress.c_str()));
        AQServiceCommand record{command};
        qpid::messaging::Message message = packMessage<AQServiceCommand>(&record);
        message.setContentType(kServiceCommandContentType);
        message.setTtl(qpid::messaging::Duration(ttlMs));
        sender->sender.send(message, true);
    }

    void publishPhoto() {
        const cv::Mat photo = haar_test::photo("astronaut640");
        // This is only a header over the pixels of photo, not a copy, so photo has to live until
        // packImage() has read them.
        IplImage image = cvIplImage(photo);
        std::unique_ptr<ImageRecord> record(packImage(&image));
        qpid::messaging::Message message = packMessage<ImageRecord>(record.get());
        message.setContentType(kImageRecordContentType);
        // Waits until the broker has the image, so a test's waiting time for the list does not
        // include sending it.
        images->sender.send(message, true);
    }

    // Publishes the face photo and returns the faces of the list that comes back.
    std::vector<ImageRegionRecord> detectThroughHost() {
        publishPhoto();
        // An empty result can mean that no list came within 15 seconds, that it could not be
        // unpacked or that it held no face. Tests that expect one face fail in all three cases.
        if (!regions->receiver.fetch(regions->message, qpid::messaging::Duration(15000))) return {};
        // Acknowledged without waiting for the broker to confirm it.
        regions->session->acknowledge(regions->message, false);
        std::unique_ptr<ImageRegionListRecord> list(
            unpackMessage<ImageRegionListRecord>(regions->message));
        return list ? list->regions : std::vector<ImageRegionRecord>();
    }

    zanthic::testing::BrokerEnv broker;
    std::string imageAddress, regionsAddress, commandAddress;
    // The receiver and the sender are declared after the connection they were made from, so they
    // are destroyed before it.
    std::unique_ptr<zanthic::AQStream> peer;
    std::unique_ptr<zanthic::AQReceiver> regions;
    std::unique_ptr<zanthic::AQSender> images;
};

TEST_F(FaceDetectHostBroker, waitsForStartThenDetectsAndStopsOnSigterm) {
    Host host(hostArgs({}));
    // The address may carry options after a semicolon, while the host prints the name alone, so
    // the text is cut there. Without a semicolon, find() gives npos and substr() keeps the whole
    // address.
    ASSERT_TRUE(host.waitForOutput("waiting for START on " +
                                   commandAddress.substr(0, commandAddress.find(';'))))
        << host.output();
    sendCommand(STOP);  // ignored: only START starts the service
    sendCommand(START);
    // Waiting for this line makes sure that the photo is not sent while the host is still waiting
    // for its command.
    ASSERT_TRUE(host.waitForOutput("Zanthic Service received Start Command")) << host.output();

    const std::vector<ImageRegionRecord> faces = detectThroughHost();
    ASSERT_EQ(faces.size(), 1u) << host.output();
    EXPECT_EQ(faces[0].x, 220);
    EXPECT_EQ(faces[0].width, 121);
    // This line comes from the periodic status report, so it is waited for and not looked up at
    // once.
    EXPECT_TRUE(host.waitForOutput("detected 1 frames (")) << host.output();
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
    const std::string output = host.output();
    EXPECT_NE(output.find("num faces = 1,\tdetection time = "), std::string::npos) << output;
    EXPECT_NE(output.find("stopping after 1 frames"), std::string::npos) << output;
    // The host was given these options to log in, so its whole output is searched for them after
    // it has ended.
    EXPECT_EQ(output.find(broker.options), std::string::npos) << "the options hold the password";
}

// Once started, the host acts on its queue's commands: PAUSE holds the
// detection, RESUME carries on with what came meanwhile, STOP ends the host.
TEST_F(FaceDetectHostBroker, runningHostPausesResumesAndStopsOnCommands) {
    Host host(hostArgs({}));
    ASSERT_TRUE(host.waitForOutput("waiting for START")) << host.output();
    sendCommand(START);
    ASSERT_TRUE(host.waitForOutput("Zanthic Service received Start Command")) << host.output();
    // A first detection before the pause shows that the whole path works, so silence later can be
    // put down to PAUSE.
    ASSERT_EQ(detectThroughHost().size(), 1u) << host.output();
    // It holds the broker password, so it writes no core dump.
    std::ifstream limits("/proc/" + std::to_string(host.pid()) + "/limits");
    const std::string text((std::istreambuf_iterator<char>(limits)),
                           std::istreambuf_iterator<char>());
    // The two zeros are the soft and the hard limit. With the hard limit at 0 too, a process
    // without special rights cannot raise it again. The spaces follow the columns of the Linux
    // limits file and have to match exactly.
    EXPECT_NE(text.find("Max core file size        0                    0"), std::string::npos)
        << text;

    sendCommand(PAUSE);
    ASSERT_TRUE(host.waitForOutput("received PAUSE")) << host.output();
    // A worker call under way when PAUSE came (a fetch of at most 100 ms) ends first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    publishPhoto();
    // The wait has to time out. 1.5 seconds is far longer than the 100 ms fetch mentioned above,
    // so a host that still took images would very likely have answered.
    EXPECT_FALSE(regions->receiver.fetch(regions->message, qpid::messaging::Duration(1500)))
        << "a paused host detects nothing";

    sendCommand(RESUME);
    // No new photo is sent here: the list that arrives belongs to the one published during the
    // pause, which shows that it was kept and not dropped.
    ASSERT_TRUE(regions->receiver.fetch(regions->message, qpid::messaging::Duration(15000)))
        << host.output();
    regions->session->acknowledge(regions->message, false);
    EXPECT_NE(host.output().find("received RESUME"), std::string::npos) << host.output();

    sendCommand(STOP);
    EXPECT_EQ(host.wait(10000), 0) << host.output();
    const std::string output = host.output();
    EXPECT_NE(output.find("received STOP"), std::string::npos) << output;
    // Two frames: one before the pause and the one held until RESUME.
    EXPECT_NE(output.find("stopping after 2 frames"), std::string::npos) << output;
}

// Two tiny records that describe huge images used to leave OpenCV's buffers
// so large that every later frame failed; now both are refused unread and the
// next frame is detected as usual.
TEST_F(FaceDetectHostBroker, recordsOfHugeImagesAreRefusedAndDetectionCarriesOn) {
    // Every frame, so that the huge ones are not skipped for the photo after them.
    Host host(hostArgs({"--start-now", "--backlog", "all"}));
    ASSERT_TRUE(host.waitForOutput("starting without waiting for START (--start-now)"))
        << host.output();
    // A list that comes back shows that the host is subscribed to the images, so the huge records
    // below will reach it.
    ASSERT_EQ(detectThroughHost().size(), 1u) << "subscribed" << host.output();
    // The first size is huge in area, 16384 * 16384 = 268,435,456 pixels. The second has only
    // 2,800,000, but one very long side. The two together check that a small area does not let a
    // record through.
    for (auto size : {std::make_pair(16384, 16384), std::make_pair(70000, 40)}) {
        // The record only claims its size and carries no pixels to match, so the message itself
        // stays small.
        ImageRecord huge{};
        huge.sourceId = "cam0";
        huge.width = size.first;
        huge.height = size.second;
        huge.nChannels = 1;
        huge.widthStep = size.first;
        qpid::messaging::Message message = packMessage<ImageRecord>(&huge);
        message.setContentType(kImageRecordContentType);
        images->sender.send(message, true);
    }
    const auto start = Clock::now();
    // Every frame is handled in order here, so a list made for a huge record would arrive before
    // the photo's and fail the checks on the face.
    const std::vector<ImageRegionRecord> faces = detectThroughHost();
    // detectThroughHost() would wait up to 15 seconds, so this tighter limit catches a host that
    // is held up by the huge records.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(faces.size(), 1u) << host.output();
    EXPECT_EQ(faces[0].x, 220);
    EXPECT_NE(host.output().find("exceeds the limit"), std::string::npos) << host.output();
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

// A START that waited longer than its time to live is gone: a host launched
// later waits for a new one instead of starting without a display.
TEST_F(FaceDetectHostBroker, aStartLeftBehindExpires) {
    sendCommand(START, 500);
    // Three times the command's time to live, so it has expired well before the host looks at the
    // queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Host host(hostArgs({}));
    ASSERT_TRUE(host.waitForOutput("waiting for START")) << host.output();
    // This has to run into its 2 second limit: the host is already waiting, so a START still in
    // the queue would show up in that time.
    EXPECT_FALSE(host.waitForOutput("received START", 2000)) << host.output();
    // A fresh START on the same queue must work. Without this, the silence above could just as
    // well come from a host that does not listen.
    sendCommand(START, 60000);
    EXPECT_TRUE(host.waitForOutput("received START")) << host.output();
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

TEST_F(FaceDetectHostBroker, stopSignalsEndItWithStatus0WhetherStartedOrWaiting) {
    struct Case {
        bool startNow;
        int signal;
        const char* says;
    };
    // The text tells the two ways of ending apart: a started host reports how many frames it
    // handled, a waiting one that it never began. The status is 0 in both.
    for (const Case& c : {Case{true, SIGINT, "stopping after 1 frames"},
                          Case{false, SIGINT, "stopped before START"},
                          Case{false, SIGTERM, "stopped before START"}}) {
        SCOPED_TRACE(c.says);
        Host host(hostArgs(c.startNow ? std::vector<std::string>{"--start-now"}
                                      : std::vector<std::string>{}));
        if (c.startNow) {
            ASSERT_TRUE(host.waitForOutput("starting without waiting for START (--start-now)"))
                << host.output();
            // One detected frame makes sure that the service is running when the signal comes, and
            // it accounts for the "1 frames" in the expected text.
            EXPECT_EQ(detectThroughHost().size(), 1u) << host.output();
        } else {
            ASSERT_TRUE(host.waitForOutput("waiting for START")) << host.output();
        }
        // The destructor of the host runs at the end of each round, so the next case starts with a
        // new process on the same addresses.
        EXPECT_EQ(host.stop(c.signal), 0) << host.output();
        EXPECT_NE(host.output().find(c.says), std::string::npos) << host.output();
    }
}

// A path that is given but cannot be loaded passes the check of the settings and fails only when
// the service starts, hence status 1. An empty --cascade is a usage error with status 2.
TEST_F(FaceDetectHostBroker, cascadeThatDoesNotLoadEndsWithStatus1NamingIt) {
    const std::string missing = haar_test::cascadePath("no/such_cascade.xml");
    // With --start-now the host goes straight on to loading the cascade, so no START has to be
    // sent for the failure to show.
    Host host(hostArgs({"--start-now", "--cascade", missing}));
    EXPECT_EQ(host.wait(), 1) << host.output();
    EXPECT_NE(host.output().find("[ERROR] Could not load a face cascade from " + missing),
              std::string::npos)
        << host.output();
}

}  // namespace
