// facedetect_host: hosts the face detection service. Waits for START on the
// face detector's command queue (unless --start-now), then publishes one face
// list per image until SIGINT or SIGTERM, printing every few seconds
// "detected N frames (R/s), skipped M, age p50 A ms, p95 B ms".
// With --pool it is one of several hosts that share the frames of every
// camera through the broker's pool queue, each list going to the face topic
// of the camera its frame came from.
#include <iostream>
#include <string>

#include "FaceDetectSettings.h"
#include "zanthic/app/ServiceHost.h"
#include "zanthic/records.h"
#include "zanthic/topology.h"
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

// Where the host takes its commands from, and whether it waits for START.
void commandsFor(const FaceDetectConfig& config, zanthic::app::ServiceHostPlan& plan) {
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
}

}  // namespace

int main(int argc, char** argv) {
    zanthic::app::ServiceHostPlan plan;
    plan.program = "facedetect_host";
    plan.commandAddress = kFaceCmdQueueAddress;
    plan.countVerb = "detected";

    zanthic::app::Options options(
        "facedetect_host",
        "Hosts the face detection service: once START arrives on its command queue, finds\n"
        "the faces in every image record from the image address and publishes one list of\n"
        "face rectangles for each on the regions address.");
    zanthic::FaceDetectSettings settings;
    settings.addTo(options);
    plan.addTo(options);
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    zanthic::app::Problem problem = settings.problem();
    FaceDetectConfig& config = settings.config;
    if (!problem) {
        commandsFor(config, plan);
        problem = plan.problem();
    }
    if (problem) return options.usageError(problem);
    // The network file is checked before anything waits for START.
    if (const zanthic::app::Problem bad = settings.networkProblem()) return options.usageError(bad);
    zanthic::app::BrokerSettings& broker = settings.broker;
    if (const zanthic::app::ExitStatus end = broker.resolve()) return *end;
    config.brokerAddress = broker.address;
    config.connectionOptions = broker.connectionOptions;

    zanthic::app::installStopSignals();
    std::cout << "facedetect_host: faces from " << zanthic::app::nodeName(config.imageAddress)
              << " to "
              << (config.pool ? std::string("each camera's face topic (pooled)")
                              : zanthic::app::nodeName(config.regionsAddress))
              << " on the broker at " << broker.address << ", "
              << zanthic::DetectorSettings::describe(config)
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
