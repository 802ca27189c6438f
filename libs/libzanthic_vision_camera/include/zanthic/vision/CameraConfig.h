#pragma once
// The camera service's configuration, filled by its host and read once by
// CameraService::_initialize.
#include <cstdint>
#include <string>

#include "zanthic/common/Problem.h"
#include "zanthic/topology.h"
#include "zanthic/vision/jpegImage.h"

struct CameraConfig {
    std::string brokerAddress;      // host:port
    std::string connectionOptions;  // Qpid connection-options map text
    std::string imageAddress;       // where the frames are published
    int32_t cameraIndex = 0;        // handed to cvCreateCameraCapture
    int32_t frameLength = 100;      // frame period in ms; 0 or less: as fast as frames come
    int32_t frameWidth = 640;       // size of the published frames
    int32_t frameHeight = 480;
    // Whether every frame is brought to frameWidth x frameHeight, also from a
    // source that does not give 640 x 480 (whose frames otherwise keep their size).
    bool resizeEveryFrame = false;
    int32_t frameChannels = 3;  // 1, 3 (the camera's channels as they come) or 4
    // A file or URL read through OpenCV's file capture instead of cameraIndex, when set.
    std::string captureSource;
    bool loop = false;  // rewind captureSource when it ends
    // A camera or stream that gives no frame for this long is closed and
    // opened again (files end instead); opens that take longer are given up.
    int32_t sourceTimeoutMs = 5000;
    // Failed opens in a row after which the service gives up; 0: never.
    int32_t reopenLimit = 0;
    // The camera's name in its frames' sourceId and message ids.
    std::string sourceId = zanthic::topology::kDefaultSourceId;
    // How the frames' pixels travel: raw, or as JPEG at jpegQuality (1 to 100).
    ImageEncoding encoding = ImageEncoding::raw;
    int32_t jpegQuality = kDefaultJpegQuality;
    // Frames, and their bytes, on their way to the broker and not yet
    // confirmed, beyond which the camera waits before it sends the next.
    int32_t inFlight = 8;
    int64_t inFlightBytes = int64_t(8) << 20;  // room for 8 VGA frames
    // A frame older than this (from its grab) when it is to go out, again
    // after a reconnect or after a wait for the broker, is dropped: a late
    // picture would be taken downstream for a new one. 0: never dropped.
    int32_t maxResendAgeMs = 5000;
};

// Why config cannot be used ("frameChannels must be 1, 3 or 4, not 2"), or
// none when it can.
zanthic::common::Problem cameraConfigProblem(const CameraConfig& config);
