#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "CuttableLink.h"
#include "displayTestSupport.h"
#include "qpid/messaging/Duration.h"
#include "zanthic/AQStream.h"
#include "zanthic/records.h"
#include "zanthic/testing/BrokerEnv.h"
#include "zanthic/testing/ProgramRun.h"
#include "zanthic/topology.h"

namespace {

using namespace std::chrono_literals;
using zanthic::testing::childEnvironment;
using zanthic::testing::EnvironmentChanges;
using zanthic::topology::kCamCmdQueueName;
using zanthic::topology::kFaceCmdQueueName;

const std::string kProgram = std::string(ZANTHIC_BINARY_DIR) + "/bin/display_demo";
const std::string kStartLines =
    "Starting Image Display Service.\n"
    "[INFO] Service Initializing.\n"
    "[INFO] Zanthic Service received Start Command\n";

// The demo as an operator runs it: its standard input a pipe the test types
// into, its standard output read (its standard error, where usage errors and
// fatal lines go, is the test's own unless withErrors).
class Demo : public zanthic::testing::ProgramRun {
  public:
    explicit Demo(const std::vector<std::string>& args, const EnvironmentChanges& env = {},
                  bool withErrors = false)
        : ProgramRun(kProgram, args, childEnvironment(env),
                     {/*inputPipe=*/true, /*errorsInOutput=*/withErrors}) {}
};

int unusedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

struct Received {
    bool got = false;
    std::string body;
    std::string contentType;
};

// Takes one message from a fixed command queue on a connection of its own.
class CommandQueue {
  public:
    CommandQueue(const zanthic::testing::BrokerEnv& broker, const char* address)
        : stream_(broker.address.c_str(), broker.options.c_str()) {
        if (!stream_.connect()) throw std::runtime_error("cannot connect to the test broker");
        receiver_.reset(stream_.createReceiver(address));
    }
    // Throws away what earlier runs left in the queue.
    void drain() {
        while (receiver_->receiver.fetch(receiver_->message, qpid::messaging::Duration(300)))
            receiver_->session->acknowledge(receiver_->message, false);
    }
    Received next(std::chrono::milliseconds timeout) {
        Received r;
        r.got = receiver_->receiver.fetch(receiver_->message,
                                          qpid::messaging::Duration(timeout.count()));
        if (r.got) {
            r.body = receiver_->message.getContent();
            r.contentType = receiver_->message.getContentType();
            receiver_->session->acknowledge(receiver_->message, false);
        }
        return r;
    }

  private:
    zanthic::AQStream stream_;
    std::unique_ptr<zanthic::AQReceiver> receiver_;
};

// Every run sends START to the fixed queues: drain them before and after.
class DisplayDemo : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(zanthic::testing::brokerEnv(broker));
        faceQueue.reset(new CommandQueue(broker, kFaceCmdQueueAddress));
        camQueue.reset(new CommandQueue(broker, kCamCmdQueueAddress));
        drainBoth();
    }
    void TearDown() override {
        if (faceQueue && camQueue) drainBoth();
    }
    void drainBoth() {
        faceQueue->drain();
        camQueue->drain();
    }

    zanthic::testing::BrokerEnv broker;
    std::unique_ptr<CommandQueue> faceQueue, camQueue;
};

TEST_F(DisplayDemo, startsDisplayThenSendsStartToFaceDetectionBeforeCamera) {
    // The demo reaches the broker through a link that keeps what it sent, so
    // the order of its frames can be read on the wire.
    zanthic::displaytest::CuttableLink link(broker.address);
    Demo demo({"--broker", link.address()});
    EXPECT_EQ(demo.readFor(20000, kStartLines), kStartLines);

    const Received f = faceQueue->next(20s), c = camQueue->next(20s);
    ASSERT_TRUE(f.got);
    ASSERT_TRUE(c.got);
    EXPECT_EQ(f.body, std::string(1, '\0'));
    EXPECT_EQ(c.body, std::string(1, '\0'));
    EXPECT_EQ(f.contentType, "application/service-command");
    EXPECT_EQ(c.contentType, "application/service-command");

    // On the command connection: the face-detection sender and its START, and
    // only after that (the send waits for the broker) the camera's.
    std::string commands;
    for (const std::string& sent : link.sentByClients())
        if (sent.find(kFaceCmdQueueName) != std::string::npos) commands = sent;
    const size_t faceSender = commands.find(kFaceCmdQueueName);
    const size_t faceStart = commands.find(kServiceCommandContentType, faceSender);
    const size_t camSender = commands.find(kCamCmdQueueName);
    const size_t camStart = commands.find(kServiceCommandContentType, camSender);
    ASSERT_NE(faceSender, std::string::npos);
    ASSERT_NE(camStart, std::string::npos);
    EXPECT_LT(faceStart, camSender);
    EXPECT_LT(camSender, camStart);

    demo.write("q");
    EXPECT_EQ(demo.wait(10000), 0);
}

TEST_F(DisplayDemo, failedStartCommandIsReportedAndTheDemoStillWaitsForQ) {
    // The command connection opens, then breaks while the first sender attaches.
    zanthic::displaytest::CuttableLink link(broker.address);
    link.cutConnectionsThatSend(kFaceCmdQueueName);
    // Without reconnect (on by default), so that the broken send is final.
    std::string options = broker.options;
    options.insert(options.rfind('}'), ", reconnect: false");
    const std::string file = ::testing::TempDir() + "/display-demo-no-reconnect";
    std::remove(file.c_str());
    std::ofstream(file) << options << "\n";
    chmod(file.c_str(), 0600);
    Demo demo({"--broker", link.address()}, {{"ZANTHIC_CONNECTION_OPTIONS_FILE", file}});
    const std::string report = "[ERROR] Could not send the start commands\n";
    const std::string out = demo.readFor(20000, report);
    EXPECT_EQ(out.rfind(kStartLines + report, 0), 0u) << out;
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(demo.running());
    demo.write("q");
    EXPECT_EQ(demo.wait(10000), 0);
    EXPECT_FALSE(camQueue->next(500ms).got);
}

struct InputCase {
    const char* name;
    const char* input;
    bool closeInput;
    bool ends;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayDemoInput : public DisplayDemo, public ::testing::WithParamInterface<InputCase> {};

TEST_P(DisplayDemoInput, endsWithStatusZeroOnlyAtLowerCaseQOrEndOfInput) {
    const InputCase& c = GetParam();
    Demo demo({});
    ASSERT_EQ(demo.readFor(20000, kStartLines), kStartLines);
    demo.write(c.input);
    if (c.closeInput) demo.closeInput();
    if (c.ends) {
        EXPECT_EQ(demo.wait(10000), 0);
    } else {
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(demo.running());
        demo.write("q");
        EXPECT_EQ(demo.wait(10000), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DisplayDemoInput,
    ::testing::Values(InputCase{"q", "q", false, true},
                      InputCase{"lineStartingWithQ", "quit now\n", false, true},
                      InputCase{"qAfterOtherCharacters", "abc\nxq", false, true},
                      InputCase{"upperCaseQ", "Q\nQQ\n", false, false},
                      InputCase{"endOfInput", "hello\n", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayDemo, brokerDownGivesBannerAndInitializingThenWaitsForQ) {
    const std::string down = "127.0.0.1:" + std::to_string(unusedPort());
    Demo demo({"--broker", down});
    // Reconnect is on by default: it waits for the broker, and says so.
    const std::string expected =
        "Starting Image Display Service.\n[INFO] Service Initializing.\n"
        "display_demo: waiting for the broker at " +
        down + " (type q to quit)\n";
    std::string out = demo.readFor(20000, expected);
    out += demo.readFor(1500);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(demo.running());
    demo.write("q");
    EXPECT_EQ(demo.wait(10000), 0);
    EXPECT_FALSE(faceQueue->next(500ms).got);
    EXPECT_FALSE(camQueue->next(500ms).got);
}

// Settings problems end the program before it starts anything.
struct SettingsCase {
    const char* name;
    std::vector<std::string> args;
    EnvironmentChanges env;
    int status;
    const char* says;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayDemoSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(DisplayDemoSettings, reportsAndExits) {
    const SettingsCase& c = GetParam();
    Demo demo(c.args, c.env, /*withErrors=*/true);
    demo.closeInput();
    const std::string out = demo.readFor(10000);
    EXPECT_EQ(demo.wait(10000), c.status);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(out.find("Starting Image Display Service."), std::string::npos) << out;
}

const EnvironmentChanges kNoOptions{{"ZANTHIC_CONNECTION_OPTIONS_FILE", std::nullopt},
                                    {"ZANTHIC_CONNECTION_OPTIONS", std::nullopt}};

INSTANTIATE_TEST_SUITE_P(
    Settings, DisplayDemoSettings,
    ::testing::Values(
        SettingsCase{"noConnectionOptions", {}, kNoOptions, 2, "ZANTHIC_CONNECTION_OPTIONS_FILE"},
        SettingsCase{"missingOptionsFile",
                     {"--connection-options-file", "/nonexistent/options"},
                     {},
                     2,
                     "cannot read the connection-options file"},
        SettingsCase{"unknownFlag", {"--camera", "0"}, {}, 2, "unknown option --camera"},
        SettingsCase{"emptyPairingWindow", {"--pairing-window-ms", "0"}, {}, 2, "--pairing-window"},
        SettingsCase{"negativeCommandTtl", {"--command-ttl", "-1"}, {}, 2, "--command-ttl"},
        // Of several problems the first is said.
        SettingsCase{"firstOfSeveralProblems",
                     {"--unpaired-after-ms", "-1", "--command-ttl", "-1", "--pairing-window-mb", "0"},
                     {},
                     2,
                     "display_demo: --command-ttl must not be negative\n"},
        SettingsCase{
            "negativeUnpairedAfter", {"--unpaired-after-ms", "-1"}, {}, 2, "--unpaired-after-ms"},
        SettingsCase{
            "emptyPairingBudget", {"--pairing-window-mb", "0"}, {}, 2, "--pairing-window-mb"},
        SettingsCase{"noFramesAllowed", {"--max-frame-pixels", "0"}, {}, 2, "--max-frame-pixels"},
        SettingsCase{"emptyImageAddress",
                     {"--image-address", ""},
                     {},
                     2,
                     "the image and regions addresses must not be empty"},
        SettingsCase{
            "helpListsAnotherCamerasAddresses", {"--help"}, kNoOptions, 0, "--regions-address"},
        SettingsCase{
            "helpListsEverySetting", {"--help"}, kNoOptions, 0, "--connection-options-file"},
        SettingsCase{
            "helpListsEnvironment", {"--help"}, kNoOptions, 0, "ZANTHIC_CONNECTION_OPTIONS "}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a window system nothing could be shown: the demo says so and ends
// before it sends START, so that no camera runs for nobody.
struct NoWindowCase {
    const char* name;
    std::optional<std::string> display;
    const char* says;
};

void PrintTo(const NoWindowCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayDemoNoWindow : public DisplayDemo,
                            public ::testing::WithParamInterface<NoWindowCase> {};

TEST_P(DisplayDemoNoWindow, endsWithStatusTwoBeforeItSendsStart) {
    const NoWindowCase& c = GetParam();
    Demo demo({}, {{"DISPLAY", c.display}}, /*withErrors=*/true);
    demo.closeInput();
    const std::string out = demo.readFor(10000);
    EXPECT_EQ(demo.wait(10000), 2);
    EXPECT_NE(out.find(std::string("display_demo: ") + c.says), std::string::npos) << out;
    EXPECT_NE(out.find("ending with status 2"), std::string::npos) << out;
    EXPECT_EQ(out.find("Starting Image Display Service."), std::string::npos) << out;
    EXPECT_FALSE(faceQueue->next(500ms).got);
    EXPECT_FALSE(camQueue->next(500ms).got);
}

// A TCP port nobody listens on, as an X display (display N is port 6000 + N).
std::string refusingDisplay() {
    int port = unusedPort();
    while (port <= 6000) port = unusedPort();
    return "127.0.0.1:" + std::to_string(port - 6000);
}

INSTANTIATE_TEST_SUITE_P(
    NoWindow, DisplayDemoNoWindow,
    ::testing::Values(NoWindowCase{"noDisplay", std::nullopt, "no DISPLAY is set"},
                      NoWindowCase{"emptyDisplay", std::string(), "no DISPLAY is set"},
                      NoWindowCase{"malformedDisplay", std::string("no-such-display"),
                                   "cannot open the X display no-such-display"},
                      NoWindowCase{"displayWithoutServer", refusingDisplay(),
                                   "cannot open the X display 127.0.0.1:"}),
    [](const auto& info) { return std::string(info.param.name); });

// An X server of the test's own, which it can take away: Xvfb picks a free
// display and writes its number on standard output.
class OwnXServer {
  public:
    OwnXServer()
        : xvfb_("/usr/bin/Xvfb",
                {"-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"},
                childEnvironment(), {/*inputPipe=*/false, /*errorsInOutput=*/true}) {
        // The number comes as a line of its own, among the server's messages.
        for (int waited = 0; display_.empty() && waited < 200 && xvfb_.running(); ++waited) {
            std::this_thread::sleep_for(100ms);
            std::istringstream lines(xvfb_.output());
            for (std::string line; std::getline(lines, line) && display_.empty();)
                if (!line.empty() && lines.good() &&
                    line.find_first_not_of("0123456789") == std::string::npos)
                    display_ = ":" + line;
        }
    }
    const std::string& display() const { return display_; }  // empty when it did not start
    void kill() { xvfb_.stop(SIGKILL, 10000); }

  private:
    zanthic::testing::ProgramRun xvfb_;
    std::string display_;
};

// The demo in an X server of the test's own, showing pictures of a topic of
// its own; its standard error is in its output, so that a crash report (or a
// sanitizer's) is seen.
class DisplayDemoShowing : public DisplayDemo {
  protected:
    void SetUp() override {
        DisplayDemo::SetUp();
        photo = zanthic::displaytest::testPhoto();
        if (photo.empty()) GTEST_SKIP() << "no test photo (python3-skimage)";
        x.reset(new OwnXServer);
        ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
        demo.reset(new zanthic::testing::ProgramRun(
            kProgram,
            {"--image-address", kImages, "--regions-address", kLists, "--status-interval", "1"},
            childEnvironment({{"DISPLAY", x->display()}}),
            {/*inputPipe=*/true, /*errorsInOutput=*/true}));
        ASSERT_NE(demo->readFor(20000, kStartLines).find(kStartLines), std::string::npos);
        publisher.reset(new zanthic::displaytest::Publisher(kImages, kLists));
        showNext();
        ASSERT_TRUE(demo->waitForOutput("shown 1 frames", 20000)) << demo->output();
    }
    void showNext() {
        const std::string id = "shown:" + std::to_string(++sent);
        publisher->sendImage(photo, true, id);
        publisher->sendRegions(zanthic::displaytest::regionList({}), true, id);
    }
    void expectNoCrashReport() {
        const std::string out = demo->output();
        for (const char* crash : {"AddressSanitizer", "runtime error", "Segmentation"})
            EXPECT_EQ(out.find(crash), std::string::npos) << out;
    }

    static constexpr const char* kImages =
        "vision.VideoTopic1.shown; {create: always, node: {type: topic}}";
    static constexpr const char* kLists =
        "vision.FaceTopic1.shown; {create: always, node: {type: topic}}";
    cv::Mat photo;
    std::unique_ptr<OwnXServer> x;
    std::unique_ptr<zanthic::testing::ProgramRun> demo;
    std::unique_ptr<zanthic::displaytest::Publisher> publisher;
    int sent = 0;
};

TEST_F(DisplayDemoShowing, quitAfterPicturesEndsWithStatusZero) {
    showNext();
    demo->write("q");
    EXPECT_EQ(demo->wait(15000), 0) << demo->output();
    expectNoCrashReport();
}

TEST_F(DisplayDemoShowing, losingTheXServerEndsWithStatusOneAndNoCrash) {
    // HighGUI finds the server gone at the next picture and ends the process
    // with status 1; the connections are still open then, and the end must
    // not crash on them.
    x->kill();
    int status = -1;
    for (int i = 0; i < 150 && status == -1; ++i) {
        showNext();
        status = demo->wait(200);
    }
    if (status == -1) status = demo->wait(20000);
    EXPECT_EQ(status, 1) << demo->output();
    expectNoCrashReport();
}

}  // namespace
