/*
 * Turns the command line into a checked configuration for the face detector. The constructor sets
 * its defaults first, then addTo() hands the options pointers into this object, so it must stay in
 * place until the parse is over. After the parse, problem() stops at the first fault and otherwise
 * fills in what was left out. networkProblem() is a separate step, since it reads files.
 */
#include "FaceDetectSettings.h"

#include <algorithm>

#include "zanthic/records.h"
#include "zanthic/topology.h"
#include "zanthic/vision/BlazeFaceModel.h"

namespace zanthic {

FaceDetectSettings::FaceDetectSettings() {
    broker.reconnectByDefault = true;
    // The host's detecting thread yields to the ones that take frames in.
    config.detectionNice = 5;
}

void FaceDetectSettings::addTo(app::Options& options) {
    broker.addTo(options);
    detector.addTo(options, config);
    // The default is given in the help text only, because it depends on --pool and that is known
    // only after the parse. An empty address stands for "not given" until problem() fills it in.
    options.addString("image-address", "ADDR",
                      "address the images come from (default vision.VideoTopic1, with --pool "
                      "the pool's queue vision.FacePool1)",
                      &config.imageAddress);
    options.addString("regions-address", "ADDR",
                      "address the face lists are published on (default vision.FaceTopic1; "
                      "not with --pool)",
                      &config.regionsAddress);
    options.addFlag("pool",
                    "share the frames of every camera with the other pooled detectors: take "
                    "them one at a time from the pool's queue (set up with the broker), and "
                    "send each list to its camera's face topic",
                    &config.pool);
    options.addInt("pool-sender-idle", "SECONDS",
                   "with --pool: close a camera's face topic once none of its frames came for "
                   "this long, 1 to 86400",
                   &config.poolSenderIdleSeconds);
    // Kept as plain text during the parse; problem() splits it into config's sender lists, where a
    // malformed list can be reported.
    options.addString(
        "pool-senders", "USER|ID=USER,...",
        "with --pool: detect only frames sent by these broker users (the cameras' "
        "logins; the broker checks each frame's user-id), refusing the rest; "
        "ID=USER: frames of camera (sourceId) ID only from USER, e.g. cam1=camera-cam1; "
        "default: every frame",
        &poolSenders);
    options.addChoice<bool>("backlog",
                            "frames that queue up while one is detected: skip to the newest "
                            "(latest) or detect every one (all)",
                            {{"latest", false}, {"all", true}}, &config.everyFrame);
    options.addOnOff("drain-while-detecting",
                     "with --backlog latest: keep taking the frames that arrive while one is "
                     "detected, on a second thread, so that none pile up on the broker",
                     &config.drainWhileDetecting);
    options.addInt("log-every", "N",
                   "write the \"num faces\" line for every Nth frame only (1 = every frame), so "
                   "that a journal is not flooded",
                   &config.logEvery);
    options.addInt("detection-nice", "N",
                   "how much nicer (0 to 19) the detecting thread runs than the threads that "
                   "take frames in, so that those keep up when they share a core and no frames "
                   "pile up on the broker",
                   &config.detectionNice);
    // One detecting thread unless asked: several change when frames are taken
    // and acknowledged (no drain while detecting), which the long runs on a
    // plain broker have not yet been tried with.
    options.addInt("workers", "N",
                   "detect up to N frames at once (1 to 64), each on a thread with its own "
                   "detector, each camera's lists in the order of its frames; 1 detects on one "
                   "thread, OpenCV spreading each frame over the cores; the cores the host may "
                   "use (" + std::to_string(std::min(64, usableCores())) +
                       " here) detect the most",
                   &config.workers);
    options.addInt("opencv-threads", "N",
                   "with --workers above 1: the threads OpenCV may use within one detection, "
                   "1 to 64; 0: the cores over --workers",
                   &config.opencvThreads);
    frameLimit.addTo(options);
}

// Not const, because it completes config as well as checking it. Call it once: it fills in
// regionsAddress, so with --pool a second call would take that address for one given by the user
// and refuse it.
app::Problem FaceDetectSettings::problem() {
    if (const app::Problem problem = detector.problem(config)) return problem;
    // Must come before the default is filled in below, while an address that is not empty can only
    // have been given.
    if (config.pool && !config.regionsAddress.empty())
        return app::Problem(
            "--regions-address cannot be given with --pool: each list goes to the face "
            "topic of its camera");
    if (config.imageAddress.empty())
        config.imageAddress =
            config.pool ? topology::facePoolAddress() : std::string(kVideoTopicAddress);
    // Filled in with --pool as well, although the lists then go to the topics of their cameras.
    if (config.regionsAddress.empty()) config.regionsAddress = kFaceTopicAddress;
    // Parsed before the check for --pool, so a malformed list is reported as such even when --pool
    // is missing too.
    if (const app::Problem problem = parsePoolSenders(poolSenders, config)) return problem;
    if (!(config.poolSenders.empty() && config.poolCameraSenders.empty()) && !config.pool)
        return app::Problem("--pool-senders needs --pool");
    // Comes after the defaults and the sender lists are in place, so that it judges the
    // configuration as the service will get it.
    if (const app::Problem problem = faceDetectConfigProblem(config)) return problem;
    // Last, so that the frame limit takes effect only when everything before it was in order.
    return frameLimit.apply();
}

// Reads the files once just to see whether they load; each model is dropped again. A bad file is
// thus reported as a usage error at launch and not after a wait for START.
app::Problem FaceDetectSettings::networkProblem() const {
    if (config.detector != "blazeface") return {};
    for (const std::string& path : {config.modelPath, config.windowModelPath}) {
        // An empty path means that there is no such file to check, so it is skipped and not
        // reported.
        if (path.empty()) continue;
        BlazeFaceModel model;
        if (const app::Problem bad = loadBlazeFaceModel(path, model)) return bad;
    }
    return {};
}

}  // namespace zanthic
