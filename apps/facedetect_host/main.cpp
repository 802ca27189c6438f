// facedetect_host: hosts the face detection service. Waits for START on the
// face detector's command queue (unless --start-now), then publishes one face
// list per image until SIGINT or SIGTERM, printing every few seconds
// "detected N frames (R/s), skipped M, age p50 A ms, p95 B ms".
// With --pool it is one of several hosts that share the frames of every
// camera through the broker's pool queue, each list going to the face topic
// of the camera its frame came from.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/FrameLimit.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/ServiceHost.h"
#include "zanthic/records.h"
#include "zanthic/topology.h"
#include "zanthic/vision/BlazeFaceModel.h"
#include "zanthic/vision/DetectorOptions.h"
#include "zanthic/vision/FaceDetectConfig.h"
#include "zanthic/vision/FaceDetectService.h"

namespace {

void addFaceDetectSeries(zanthic::metrics::MetricsRegistry& registry,
                         zanthic::FaceDetectService& service) {
    registry.addCounter(
        "zanthic_frames_received_total",
        "Images decoded from the image address: detected, or skipped for a newer one",
        [&service] { return service.getDetectedFrames() + service.getSkippedFrames(); });
    registry.addCounter("zanthic_lists_published_total", "Face lists handed to the broker",
                        [&service] { return service.getDetectedFrames(); });
    registry.addCounter("zanthic_frames_skipped_total", "Images skipped for a newer one",
                        [&service] { return service.getSkippedFrames(); });
    const char* errorsHelp =
        "Errors by kind: images refused for their content type, detections that failed";
    registry.addCounter("zanthic_errors_total", errorsHelp,
                        [&service] { return service.getRefusedMessages(); },
                        {{"kind", "refused_message"}});
    registry.addCounter("zanthic_errors_total", errorsHelp,
                        [&service] { return service.getFailedDetections(); },
                        {{"kind", "failed_detection"}});
    // One series per camera as its first list goes out (at most
    // SourceCounts::kLabelled, the rest under "other").
    service.detectionsBySource().watch([&registry](const std::string& source,
                                                   zanthic::SourceCounts::Read read) {
        registry.addCounter("zanthic_detections_by_source_total", "Face lists published per camera",
                            [read] { return double(read()); }, {{"source", source}});
    });
    registry.addHistogram("zanthic_detection_seconds", "Time the detector took for an image",
                          service.detectionSeconds());
    registry.addHistogram("zanthic_picture_age_seconds",
                          "Age of the picture (now - creation-time) when its face list was sent",
                          service.listAgeSeconds());
}

}  // namespace

int main(int argc, char** argv) {
    FaceDetectConfig config{};
    zanthic::app::ServiceHostPlan plan;
    plan.program = "facedetect_host";
    plan.commandAddress = kFaceCmdQueueAddress;
    plan.countVerb = "detected";

    zanthic::app::Options options(
        "facedetect_host",
        "Hosts the face detection service: once START arrives on its command queue, finds\n"
        "the faces in every image record from the image address and publishes one list of\n"
        "face rectangles for each on the regions address.");
    zanthic::app::BrokerSettings broker;
    broker.reconnectByDefault = true;
    broker.addTo(options);
    zanthic::DetectorOptions detectorOptions;
    detectorOptions.addTo(options, config);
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
    std::string poolSenders;
    options.addString(
        "pool-senders", "USER|ID=USER,...",
        "with --pool: detect only frames sent by these broker users (the cameras' "
        "logins; the broker checks each frame's user-id), refusing the rest; "
        "ID=USER: frames of camera (sourceId) ID only from USER, e.g. cam1=camera-cam1; "
        "default: every frame",
        &poolSenders);
    std::string backlog = "latest";
    options.addString("backlog", "latest|all",
                      "frames that queue up while one is detected: skip to the newest (latest) or "
                      "detect every one (all)",
                      &backlog);
    std::string drainWhileDetecting = "on";
    options.addString("drain-while-detecting", "on|off",
                      "with --backlog latest: keep taking the frames that arrive while one is "
                      "detected, on a second thread, so that none pile up on the broker",
                      &drainWhileDetecting);
    options.addInt("log-every", "N",
                   "write the \"num faces\" line for every Nth frame only (1 = every frame), so "
                   "that a journal is not flooded",
                   &config.logEvery);
    config.detectionNice = 5;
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
                   "use (" + std::to_string(std::min(64, zanthic::usableCores())) +
                       " here) detect the most",
                   &config.workers);
    options.addInt("opencv-threads", "N",
                   "with --workers above 1: the threads OpenCV may use within one detection, "
                   "1 to 64; 0: the cores over --workers",
                   &config.opencvThreads);
    zanthic::app::FrameLimit frameLimit;
    frameLimit.addTo(options);
    plan.addTo(options);
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    zanthic::app::Problem problem = detectorOptions.apply(config);
    if (!problem && config.pool && !config.regionsAddress.empty())
        problem = zanthic::app::Problem(
            "--regions-address cannot be given with --pool: each list goes to the face "
            "topic of its camera");
    if (config.imageAddress.empty())
        config.imageAddress =
            config.pool ? zanthic::topology::facePoolAddress() : std::string(kVideoTopicAddress);
    if (config.regionsAddress.empty()) config.regionsAddress = kFaceTopicAddress;
    // A detector of one camera (its video topic vision.VideoTopic1.ID) takes
    // its START from that camera's own queue, as the camera does.
    const std::string sourceId = zanthic::topology::sourceIdOfVideoAddress(config.imageAddress);
    if (plan.commandAddress == kFaceCmdQueueAddress && !sourceId.empty())
        plan.commandAddress = zanthic::topology::faceCmdQueueAddress(sourceId);
    // A pooled detector serves every camera, and its queue holds frames only
    // while some camera runs: it starts at once rather than on one camera's
    // START, which would reach only one detector of the pool. Its commands
    // come on the pool's own queue, so that it takes no START meant for
    // cam0's own detector.
    if (config.pool && !plan.startNow) {
        plan.startNow = true;
        plan.startNowReason = "--pool starts at once";
    }
    if (config.pool && plan.commandAddress == kFaceCmdQueueAddress)
        plan.commandAddress =
            zanthic::topology::queueAddress(zanthic::topology::kFacePoolCmdQueueName);
    if (!problem) problem = zanthic::parsePoolSenders(poolSenders, config);
    if (!problem && !(config.poolSenders.empty() && config.poolCameraSenders.empty()) &&
        !config.pool)
        problem = zanthic::app::Problem("--pool-senders needs --pool");
    if (!problem) problem = zanthic::faceDetectConfigProblem(config);
    if (!problem && backlog != "latest" && backlog != "all")
        problem = zanthic::app::Problem("--backlog must be latest or all, not '" + backlog + "'");
    config.everyFrame = backlog == "all";
    if (!problem && drainWhileDetecting != "on" && drainWhileDetecting != "off")
        problem = zanthic::app::Problem("--drain-while-detecting must be on or off, not '" +
                                        drainWhileDetecting + "'");
    config.drainWhileDetecting = drainWhileDetecting == "on";
    if (!problem) problem = plan.problem();
    if (!problem) problem = frameLimit.apply();
    if (problem) return options.usageError(problem);
    // The network file is checked before anything waits for START.
    if (config.detector == "blazeface")
        for (const std::string& path : {config.modelPath, config.windowModelPath}) {
            zanthic::BlazeFaceModel model;
            if (path.empty()) continue;
            if (const zanthic::common::Problem bad = zanthic::loadBlazeFaceModel(path, model))
                return options.usageError(bad);
        }
    if (const zanthic::app::ExitStatus end = broker.resolve()) return *end;
    config.brokerAddress = broker.address;
    config.connectionOptions = broker.connectionOptions;

    zanthic::app::installStopSignals();
    std::cout << "facedetect_host: faces from " << zanthic::app::nodeName(config.imageAddress)
              << " to "
              << (config.pool ? std::string("each camera's face topic (pooled)")
                              : zanthic::app::nodeName(config.regionsAddress))
              << " on the broker at " << broker.address << ", "
              << zanthic::DetectorOptions::describe(config)
              << (config.everyFrame || config.pool ? ", every frame" : ", newest frame first")
              << (config.workers > 1
                      ? ", " + std::to_string(config.workers) + " frames detected at once"
                      : std::string())
              << std::endl;

    plan.initFailureHint = "is the broker at " + broker.address + " reachable and the " +
                           (config.detector == "blazeface" ? "network file" : "cascade") +
                           " readable?";
    return zanthic::app::runServiceHost<zanthic::FaceDetectService>(
        plan, broker, config, &zanthic::FaceDetectService::getDetectedFrames,
        [](zanthic::FaceDetectService& service) {
            return "skipped " + std::to_string(service.getSkippedFrames()) + ", failed " +
                   std::to_string(service.getFailedDetections()) + ", refused " +
                   std::to_string(service.getRefusedMessages()) + ", " +
                   zanthic::ageText(service.takeListAges());
        },
        addFaceDetectSeries);
}
