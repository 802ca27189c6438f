#pragma once
// The face detection service's configuration, made and owned by its host. The
// service keeps a pointer to it, so it must outlive the service.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zanthic/common/Problem.h"

struct FaceDetectConfig {
    std::string brokerAddress;      // host:port
    std::string connectionOptions;  // Qpid connection-options map text; never printed
    std::string imageAddress;       // where the image records come from
    std::string regionsAddress;     // where the face-region lists go
    std::string cascadePath;        // Haar or LBP cascade file
    double scaleFactor;             // > 1
    int32_t minNeighbors;           // >= 0
    int32_t flags;                  // CV_HAAR_* bits
    int32_t minWidth;               // smallest face searched for (or kept), >= 0
    int32_t minHeight;
    // Which detector finds the faces: the cascade above ("haar"), or the
    // BlazeFace network ("blazeface") in modelPath, whose boxes count from
    // scoreThreshold (0 to 1) on, looked for in the windows of tiles (0: the
    // whole frame; N: N x N windows overlapping by half).
    std::string detector = "haar";
    std::string modelPath;
    double scoreThreshold = 0.75;
    std::vector<int32_t> tiles{0};
    // When frames come faster than they are detected: take the newest and skip
    // the older ones (the default), or keep one list per frame.
    bool everyFrame = false;
    // Skipping: while a frame is detected, a second thread keeps taking (and
    // acknowledging) what arrives, keeping only the newest for the next
    // detection, so that nothing piles up on the broker meanwhile.
    bool drainWhileDetecting = true;
    // How much nicer (0 to 19) the thread that detects runs than the threads
    // that take frames in, so that those keep up when they share a core.
    int32_t detectionNice = 0;
    // One of a pool of detectors on a shared queue (imageAddress): each frame
    // is acknowledged only once its list is with the broker, and each list goes
    // to the face topic of the camera that sent the frame (regionsAddress is
    // not used).
    bool pool = false;
    // In a pool: a camera's face topic is closed once no frame of it came for
    // this many seconds (1 to 86400), and opened again with its next frame.
    int32_t poolSenderIdleSeconds = 60;
    // In a pool, when not empty: only frames whose user-id (which the broker
    // checks against the sender's login) names one of these users are
    // detected; others are refused, so no other role can feed the pool.
    std::vector<std::string> poolSenders;
};

namespace zanthic {

// The first setting of config that the service cannot work with, as a sentence,
// or none when all are usable. The broker and the cascade file are not tried.
common::Problem faceDetectConfigProblem(const FaceDetectConfig& config);
// The same for the detector's own settings alone (which detector, the cascade's
// parameters, the network's threshold and windows).
common::Problem faceDetectorProblem(const FaceDetectConfig& config);

class FaceFinder;

// The detector the configuration names, loaded: the cascade or the network
// file, checked. Null, with the problem naming the file, when it does not load.
std::unique_ptr<FaceFinder> makeFaceFinder(const FaceDetectConfig& config,
                                           common::Problem& problem);

// haarcascade_frontalface_alt.xml in the cascade folder of the OpenCV that the
// library was built against.
std::string defaultFaceCascadePath();

}  // namespace zanthic
