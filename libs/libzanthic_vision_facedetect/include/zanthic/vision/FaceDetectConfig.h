#pragma once
// The face detection service's configuration, made and owned by its host. The
// service keeps a pointer to it, so it must outlive the service. Its member
// initialisers are the defaults of facedetect_host and detect_images.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zanthic/common/Problem.h"

namespace zanthic {
// haarcascade_frontalface_alt.xml in the cascade folder of the OpenCV that the
// library was built against.
std::string defaultFaceCascadePath();
}  // namespace zanthic

struct FaceDetectConfig {
    std::string brokerAddress;      // host:port
    std::string connectionOptions;  // Qpid connection-options map text; never printed
    std::string imageAddress;       // where the image records come from
    std::string regionsAddress;     // where the face-region lists go
    std::string cascadePath = zanthic::defaultFaceCascadePath();  // Haar or LBP cascade file
    double scaleFactor = 1.1;  // > 1
    int32_t minNeighbors = 3;  // >= 0
    int32_t flags = 2;         // CV_HAAR_* bits: CV_HAAR_SCALE_IMAGE
    // Smallest face searched for (or kept), >= 0; the network's own default
    // (DetectorSettings::kNetworkMinSide) replaces it unless one is given.
    int32_t minWidth = 30;
    int32_t minHeight = 30;
    // Which detector finds the faces: the cascade above ("haar"), or the
    // BlazeFace network ("blazeface") in modelPath, whose boxes count from
    // scoreThreshold (0 to 1) on, looked for in the windows of tiles (0: the
    // whole frame; N: N x N windows overlapping by half). The network's
    // defaults: the 128 x 128 file over the whole frame and windows of 240,
    // boxes from 0.6, a second look at 0.7 (chosen on bench/accuracy's
    // synthetic set: see the README).
    std::string detector = "haar";
    std::string modelPath;
    std::string windowModelPath;  // for the N x N windows; empty: modelPath
    double scoreThreshold = 0.6;
    double secondLook = 0.7;  // 0: off; else the score a second look must reach
    // The "num faces" line is written for every logEvery-th detection (1: each).
    int32_t logEvery = 1;
    std::vector<int32_t> tiles{0, 240};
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
    // How many frames (1 to 64) are detected at once, each on a thread of its
    // own with its own detector: 1 detects on the service's worker alone.
    int32_t workers = 1;
    // With workers above 1: the threads (1 to 64) OpenCV may use within one
    // detection, for the whole process; 0: the cores over workers.
    int32_t opencvThreads = 0;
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
    // In a pool: a camera's (sourceId's) own user; a frame of such a camera is
    // detected only when its user-id is that user, whatever poolSenders says.
    // Any camera not named here goes by poolSenders (refused when that is
    // empty and this is not).
    std::map<std::string, std::string> poolCameraSenders;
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

// --pool-senders' text into config: USER entries (frames of any camera) into
// poolSenders, ID=USER entries (camera ID's own user) into poolCameraSenders,
// separated by commas; what is wrong with it (nothing is kept then), or none.
common::Problem parsePoolSenders(const std::string& list, FaceDetectConfig& config);

// The cores this process may run on (its affinity), at least 1.
int usableCores();

}  // namespace zanthic
