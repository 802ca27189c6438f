// The camera's source kept open against real sources: an MJPEG stream served
// by ffmpeg that stops and comes back, one that is not there yet, a server
// that accepts and never answers, and files that end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mjpegStream.h"
#include "testClips.h"
#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/vision/RecoveringCapture.h"

namespace {

using zanthic::CaptureSettings;
using zanthic::RecoveringCapture;
using zanthic::testing::MjpegStream;
using Clock = std::chrono::steady_clock;

const std::string kSampleVideo = ZANTHIC_BINARY_DIR "/share/sample.avi";

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

CaptureSettings settingsFor(const std::string& source, int timeoutMs) {
    CaptureSettings settings;
    settings.source = source;
    settings.timeoutMs = timeoutMs;
    settings.name = source;
    return settings;
}

// Asks capture for frames, as the camera's worker does, until one comes
// (true) or seconds have passed; a missing frame is followed by a short pause.
bool frameWithin(RecoveringCapture& capture, double seconds) {
    const Clock::time_point start = Clock::now();
    while (secondsSince(start) < seconds) {
        if (capture.next()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Asks for frames until the source is down, or seconds have passed.
bool downWithin(RecoveringCapture& capture, double seconds) {
    const Clock::time_point start = Clock::now();
    while (capture.up() && secondsSince(start) < seconds)
        if (!capture.next()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !capture.up();
}

class RecoveringCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!MjpegStream::available()) GTEST_SKIP() << "no ffmpeg (scripts/setup installs it)";
    }
    zanthic::CaptureThread::StopWaits stopWaits;
    zanthic::CaptureThread::StopWaits& whileRunning() { return stopWaits; }
};

TEST_F(RecoveringCaptureTest, aStreamThatDropsIsOpenedAgainWithOneLineEachWay) {
    MjpegStream stream(kSampleVideo);
    ASSERT_TRUE(stream.start());
    zanthic::testing::CaptureStdout out;
    RecoveringCapture capture(settingsFor(stream.url(), 1000), whileRunning());
    ASSERT_TRUE(frameWithin(capture, 10)) << out.text();
    EXPECT_TRUE(capture.up());
    EXPECT_EQ(capture.downSince(), 0);

    stream.stop();
    const Clock::time_point cut = Clock::now();
    ASSERT_TRUE(downWithin(capture, 5)) << out.text();
    EXPECT_LT(secondsSince(cut), 2.5) << "down about a time-out after the last frame";
    EXPECT_GT(capture.downSince(), 0);
    // Attempts while it is away: 0, 0.5, 1.5, 3.5 s after the drop.
    EXPECT_FALSE(frameWithin(capture, 3));

    ASSERT_TRUE(stream.start());
    const Clock::time_point back = Clock::now();
    ASSERT_TRUE(frameWithin(capture, 10)) << out.text();
    // The attempt after the return is at most about 4 s away (the 4 s step of the back-off).
    EXPECT_LT(secondsSince(back), 8.0);
    EXPECT_TRUE(capture.up());
    EXPECT_EQ(capture.downSince(), 0);
    EXPECT_EQ(capture.reopens(), 1u);
    EXPECT_EQ(occurrences(out.text(), "opening it again"), 1u) << out.text();
    EXPECT_EQ(occurrences(out.text(), "again after"), 1u) << out.text();
    EXPECT_EQ(occurrences(out.text(), "[WARN]"), 1u) << out.text();
}

TEST_F(RecoveringCaptureTest, aStreamNotThereAtFirstIsOpenedOnceItComes) {
    MjpegStream stream(kSampleVideo);
    zanthic::testing::CaptureStdout out;
    RecoveringCapture capture(settingsFor(stream.url(), 2000), whileRunning());
    EXPECT_FALSE(frameWithin(capture, 1.5));
    EXPECT_FALSE(capture.up());
    EXPECT_GT(capture.downSince(), 0);
    ASSERT_TRUE(stream.start());
    ASSERT_TRUE(frameWithin(capture, 10)) << out.text();
    EXPECT_EQ(capture.reopens(), 1u);
    EXPECT_EQ(occurrences(out.text(), "could not open " + stream.url()), 1u) << out.text();
    EXPECT_EQ(occurrences(out.text(), "again after"), 1u) << out.text();
}

TEST_F(RecoveringCaptureTest, givesUpAfterTheReopenLimit) {
    MjpegStream stream(kSampleVideo);  // never started
    CaptureSettings settings = settingsFor(stream.url(), 2000);
    settings.reopenLimit = 3;
    zanthic::testing::CaptureStdout out;
    RecoveringCapture capture(settings, whileRunning());
    const Clock::time_point start = Clock::now();
    while (!capture.gaveUp() && secondsSince(start) < 10) capture.next();
    EXPECT_TRUE(capture.gaveUp());
    // Three attempts: at once, after 0.5 s and after 1 s more.
    EXPECT_GT(secondsSince(start), 1.4);
    EXPECT_LT(secondsSince(start), 4.0);
    EXPECT_EQ(occurrences(out.text(), "did not open in 3 attempts in a row; giving up"), 1u)
        << out.text();
    EXPECT_EQ(occurrences(out.text(), "could not open"), 1u) << out.text();
}

// A server that takes the connection and never answers: the open blocks in FFmpeg.
class SilentServer {
  public:
    SilentServer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
        listen(fd_, 16);  // the kernel completes connections that nobody accepts
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cam"; }

  private:
    int fd_;
    int port_ = 0;
};

TEST_F(RecoveringCaptureTest, aBlockedOpenIsGivenUpAfterTheTimeoutAndNeverHoldsAStop) {
    SilentServer server;
    zanthic::testing::CaptureStdout out;
    std::unique_ptr<RecoveringCapture> capture(
        new RecoveringCapture(settingsFor(server.url(), 1000), whileRunning()));
    Clock::time_point start = Clock::now();
    EXPECT_EQ(capture->next(), nullptr);
    EXPECT_GT(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 2.0) << "the open is given up after the time-out";
    EXPECT_FALSE(capture->up());
    EXPECT_GE(zanthic::CaptureThread::abandonedRunning(), 1);
    EXPECT_NE(out.text().find("took longer than 1.0 s"), std::string::npos) << out.text();

    // The next attempt blocks as well; a stop ends the wait for it at once.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stopWaits.stop();
    });
    start = Clock::now();
    capture->next();
    stopper.join();
    EXPECT_LT(secondsSince(start), 1.0) << "the back-off (0.5 s), then a stopped wait";

    // Dropped at once too: the blocked call is left to its thread.
    start = Clock::now();
    capture.reset();
    EXPECT_LT(secondsSince(start), 0.5);
}

TEST_F(RecoveringCaptureTest, filesEndOrRewindInsteadOfGoingDown) {
    zanthic::testing::Clip clip(3, {320, 240});
    for (bool loop : {false, true}) {
        zanthic::testing::CaptureStdout out;
        CaptureSettings settings = settingsFor(clip.path(), 300);
        settings.loop = loop;
        RecoveringCapture capture(settings, whileRunning());
        int frames = 0;
        const Clock::time_point start = Clock::now();
        while (secondsSince(start) < 1.5)
            if (capture.next()) ++frames;
        if (loop) {
            EXPECT_GT(frames, 6) << "rewound";
            EXPECT_TRUE(capture.up());
        } else {
            EXPECT_EQ(frames, 3);
            EXPECT_TRUE(capture.ended());
            EXPECT_FALSE(capture.up());
        }
        EXPECT_EQ(capture.reopens(), 0u) << "a file is never reopened";
        EXPECT_EQ(occurrences(out.text(), "opening it again"), 0u) << out.text();
    }
}

}  // namespace
