// What the camera service refuses before it touches the broker, and how it
// names its sources.
#include <gtest/gtest.h>

#include <string>

#include "zanthic/testing/CaptureStdout.h"
#include "zanthic/vision/CameraService.h"
#include "zanthic/vision/ReopenBackoff.h"
#include "zanthic/vision/captureSourceKind.h"
#include "zanthic/vision/captureSourceName.h"

namespace {

TEST(CameraConfig, initializeRefusesBadChannelsAndSizes) {
    struct Case {
        int channels, width, height;
        const char* error;
    };
    const Case cases[] = {
        {2, 640, 480, "frameChannels must be 1, 3 or 4, not 2"},
        {0, 640, 480, "frameChannels must be 1, 3 or 4, not 0"},
        {5, 640, 480, "frameChannels must be 1, 3 or 4, not 5"},
        {3, 0, 480, "the frame size must be positive, not 0x480"},
        {3, 640, -1, "the frame size must be positive, not 640x-1"},
    };
    for (const Case& c : cases) {
        CameraConfig config;
        // Nothing listens here: a bad configuration must be refused before connecting.
        config.brokerAddress = "127.0.0.1:1";
        config.connectionOptions = "{username: u, password: p}";
        config.frameChannels = c.channels;
        config.frameWidth = c.width;
        config.frameHeight = c.height;
        zanthic::CameraService service;
        zanthic::testing::CaptureStdout out;
        EXPECT_FALSE(service.initialize(&config));
        EXPECT_NE(out.text().find(std::string("[ERROR] Camera service: ") + c.error),
                  std::string::npos)
            << out.text();
    }
}

TEST(CameraConfig, sourceIdsThatCannotNameATopicAreRefused) {
    struct Case {
        std::string id;
        bool usable;
    };
    const Case cases[] = {
        {"cam0", true},        {"cam-1_B", true},       {std::string(64, 'c'), true},
        {"", false},           {std::string(65, 'c'), false}, {"cam.1", false},
        {"cam#", false},       {"cam 1", false},        {"cam*", false},
    };
    for (const Case& c : cases) {
        CameraConfig config;
        config.sourceId = c.id;
        EXPECT_EQ(cameraConfigProblem(config).ok(), c.usable) << c.id;
    }
}

TEST(CameraConfig, sourceNamesNeverShowAPassword) {
    struct Case {
        const char* source;
        int index;
        const char* name;
    };
    const Case cases[] = {
        {"", 2, "camera 2"},
        {"/data/clip.avi", 0, "/data/clip.avi"},
        {"rtsp://cam.local:554/stream", 0, "rtsp://cam.local:554/stream"},
        {"rtsp://admin:secret@cam.local/live", 0, "rtsp://***@cam.local/live"},
        {"http://u:p@w@cam/x?a=b@c", 0, "http://***@cam/x?a=b@c"},
        {"rtsp://admin:secret@cam.local", 0, "rtsp://***@cam.local"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zanthic::captureSourceName(c.source, c.index), c.name) << c.source;
}

// Only a file must exist before the camera starts; only a camera or a stream
// is reopened when it goes quiet.
TEST(CameraConfig, sourcesAreToldApartByWhatTheyName) {
    using zanthic::CaptureSourceKind;
    struct Case {
        const char* source;
        CaptureSourceKind kind;
    };
    const Case cases[] = {
        {"", CaptureSourceKind::camera},
        {"/data/clip.avi", CaptureSourceKind::file},
        {"clip.avi", CaptureSourceKind::file},
        {"/data/odd://name.avi", CaptureSourceKind::file},
        {"http://127.0.0.1:8080/cam", CaptureSourceKind::stream},
        {"rtsp://admin:secret@cam.local/live", CaptureSourceKind::stream},
        {"videotestsrc ! videoconvert ! appsink", CaptureSourceKind::stream},
        {"frames/%04d.jpg", CaptureSourceKind::sequence},
    };
    for (const Case& c : cases) EXPECT_EQ(zanthic::captureSourceKind(c.source), c.kind) << c.source;
    EXPECT_TRUE(zanthic::captureSourceEnds(CaptureSourceKind::file));
    EXPECT_TRUE(zanthic::captureSourceEnds(CaptureSourceKind::sequence));
    EXPECT_FALSE(zanthic::captureSourceEnds(CaptureSourceKind::stream));
    EXPECT_FALSE(zanthic::captureSourceEnds(CaptureSourceKind::camera));
}

TEST(CameraConfig, reopenBackoffDoublesFromHalfASecondToTenAndStartsOverAfterASuccess) {
    zanthic::ReopenBackoff forever;
    for (int expected : {500, 1000, 2000, 4000, 8000, 10000, 10000}) {
        EXPECT_EQ(forever.failed(), expected);
        EXPECT_FALSE(forever.exhausted());
    }
    forever.succeeded();
    EXPECT_EQ(forever.failures(), 0);
    EXPECT_EQ(forever.failed(), 500);

    zanthic::ReopenBackoff limited(2);
    limited.failed();
    EXPECT_FALSE(limited.exhausted());
    limited.failed();
    EXPECT_TRUE(limited.exhausted());
}

TEST(CameraConfig, sourceTimeoutAndReopenLimitAreChecked) {
    struct Case {
        int timeoutMs, limit;
        const char* problem;  // empty: usable
    };
    const Case cases[] = {
        {5000, 0, ""},
        {1, 3, ""},
        {0, 0, "the source time-out must be positive, not 0 ms"},
        {5000, -1, "the reopen limit must be 0 (none) or more, not -1"},
    };
    for (const Case& c : cases) {
        CameraConfig config;
        config.sourceTimeoutMs = c.timeoutMs;
        config.reopenLimit = c.limit;
        EXPECT_EQ(cameraConfigProblem(config).message(), c.problem);
    }
}

TEST(CameraConfig, framesAndBytesInFlightAreChecked) {
    struct Case {
        int frames;
        int64_t bytes;
        const char* problem;  // empty: usable
    };
    const Case cases[] = {
        {8, int64_t(8) << 20, ""},
        {1, 1, ""},
        {1000, int64_t(1) << 32, ""},
        {0, 1, "the frames in flight must be 1 to 1000, not 0"},
        {1001, 1, "the frames in flight must be 1 to 1000, not 1001"},
        {8, 0, "the bytes in flight must be positive, not 0"},
    };
    for (const Case& c : cases) {
        CameraConfig config;
        config.inFlight = c.frames;
        config.inFlightBytes = c.bytes;
        EXPECT_EQ(cameraConfigProblem(config).message(), c.problem) << c.frames << " " << c.bytes;
    }
}

}  // namespace
