// camera_host: hosts the camera service. Waits for START on the camera's
// command queue (unless --start-now), then publishes frames until SIGINT or
// SIGTERM, printing every few seconds how many it has published and how old
// the frames were when the broker confirmed them.
// --source-id names the camera: its frames carry the id, and unless
// --image-address says otherwise they go to the camera's own video topic.
// A camera or stream that goes quiet for --source-timeout, or fails to open,
// is opened again with a back-off; the unit's status says since when it is
// down, and its watchdog hears from the host only while frames flow or a
// reopen is under way.
// Up to --in-flight frames are on their way to the broker at once, so that a
// link with a long round trip still carries the full frame rate.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/ServiceHost.h"
#include "zanthic/records.h"
#include "zanthic/topology.h"
#include "zanthic/vision/CameraService.h"
#include "zanthic/vision/captureSourceKind.h"
#include "zanthic/vision/captureSourceName.h"

namespace {

// "2026-12-25 23:10:05 UTC" for epoch milliseconds.
std::string utcText(int64_t epochMs) {
    const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// A --source that names a file must name one that is there: anything else is
// a setting to fix, not an outage to wait out.
zanthic::app::Problem missingFileProblem(const std::string& source) {
    if (zanthic::captureSourceKind(source) != zanthic::CaptureSourceKind::file) return {};
    std::error_code error;
    if (std::filesystem::exists(source, error)) return {};
    return zanthic::app::Problem("--source " + source +
                                 ": no such file (a stream needs a URL such as http://...)");
}

zanthic::app::HostHealth cameraHealth(const zanthic::CameraService& service) {
    zanthic::app::HostHealth health;
    health.progressing = service.captureProgressing();
    if (service.sourceGaveUp()) {
        health.fatal = "the source did not open again within the reopen limit";
        health.status = "source gave up";
    } else if (service.sourceEnded()) {
        health.status = "source ended";
    } else if (!service.sourceUp() && service.sourceDownSince() != 0) {
        health.status = "source down since " + utcText(service.sourceDownSince());
    } else if (!service.sourceUp()) {
        health.status = "running, opening the source";
    }
    return health;
}

}  // namespace

int main(int argc, char** argv) {
    CameraConfig config;
    zanthic::app::ServiceHostPlan plan;
    plan.program = "camera_host";
    plan.commandAddress = kCamCmdQueueAddress;
    plan.countVerb = "published";

    zanthic::app::Options options(
        "camera_host",
        "Hosts the camera service: once START arrives on its command queue, grabs frames\n"
        "from a camera, a video file or a stream and publishes each as an image record.");
    zanthic::app::BrokerSettings broker;
    broker.reconnectByDefault = true;
    broker.addTo(options);
    options.addInt("camera", "N", "camera index to open", &config.cameraIndex);
    options.addString("source", "PATH|URL",
                      "read frames from this file or stream instead of a camera",
                      &config.captureSource);
    options.addFlag("loop", "rewind the --source file when it ends", &config.loop);
    double sourceTimeoutSeconds = config.sourceTimeoutMs / 1000.0;
    options.addDouble("source-timeout", "S",
                      "close and open again a camera or stream that gives no frame for S seconds "
                      "(a file ends instead); retries are 0.5 s to 10 s apart",
                      &sourceTimeoutSeconds);
    options.addInt("reopen-limit", "N",
                   "give up (status 1) after N failed opens in a row; 0: never",
                   &config.reopenLimit);
    options.addInt("frame-length", "MS", "frame period in milliseconds; 0: as fast as frames come",
                   &config.frameLength);
    // 0: frames go out at the source's own size; a size given resizes them.
    int width = 0, height = 0;
    options.addInt("width", "W", "width of the published frames; 0: the source's own", &width);
    options.addInt("height", "H", "height of the published frames; 0: the source's own", &height);
    options.addInt("channels", "C", "channels of the published frames: 1, 3 (as they come) or 4",
                   &config.frameChannels);
    options.addString("source-id", "ID",
                      "the camera's name in its frames' sourceId and message ids",
                      &config.sourceId);
    options.addString("image-address", "ADDR",
                      "address the frames are published on (default: the source's video topic, "
                      "vision.VideoTopic1 for cam0, vision.VideoTopic1.ID for any other)",
                      &config.imageAddress);
    std::string encoding = "raw";
    options.addString("encoding", "raw|jpeg",
                      "how the frames' pixels travel: raw (application/image-record) "
                      "or jpeg (application/image-record+jpeg)",
                      &encoding);
    options.addInt("jpeg-quality", "Q", "JPEG quality of --encoding jpeg, 1 to 100",
                   &config.jpegQuality);
    options.addInt("in-flight", "N",
                   "frames on their way to the broker, not yet confirmed, before the camera "
                   "waits; 8 carries the full rate over a long round trip, 1 makes each frame "
                   "wait for the one before",
                   &config.inFlight);
    double inFlightMegabytes = config.inFlightBytes / double(1 << 20);
    options.addDouble("in-flight-bytes", "MB",
                      "and their bytes, in MiB (8 MiB holds 8 VGA frames)",
                      &inFlightMegabytes);
    double maxResendAgeSeconds = config.maxResendAgeMs / 1000.0;
    options.addDouble("max-resend-age", "S",
                      "drop a frame older than S seconds (from its grab) rather than send it "
                      "late, as after a reconnect; counted as stale; 0: never drop",
                      &maxResendAgeSeconds);
    plan.addTo(options);
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    if (width < 0 || height < 0 || (width == 0) != (height == 0))
        return options.usageError("give --width and --height together, both positive (or "
                                  "neither, for the source's own size)");
    const bool ownSize = width == 0;
    if (!ownSize) {
        config.frameWidth = width;
        config.frameHeight = height;
        config.resizeEveryFrame = true;
    }
    if (!(maxResendAgeSeconds >= 0 && maxResendAgeSeconds <= 86400))
        return options.usageError("--max-resend-age must be 0 (never) to 86400 seconds");
    config.maxResendAgeMs = static_cast<int32_t>(std::lround(maxResendAgeSeconds * 1000));
    if (maxResendAgeSeconds > 0 && config.maxResendAgeMs == 0) config.maxResendAgeMs = 1;
    if (!(sourceTimeoutSeconds > 0 && sourceTimeoutSeconds <= 3600))
        return options.usageError("--source-timeout must be more than 0 and at most 3600 seconds");
    config.sourceTimeoutMs = static_cast<int32_t>(std::lround(sourceTimeoutSeconds * 1000));
    if (!(inFlightMegabytes > 0 && inFlightMegabytes <= 4096))
        return options.usageError("--in-flight-bytes must be more than 0 and at most 4096 MiB");
    config.inFlightBytes = std::max<int64_t>(1, std::llround(inFlightMegabytes * (1 << 20)));
    if (config.sourceTimeoutMs <= 0) config.sourceTimeoutMs = 1;
    if (encoding == "jpeg")
        config.encoding = ImageEncoding::jpeg;
    else if (encoding != "raw")
        return options.usageError("--encoding must be raw or jpeg, not " + encoding);
    zanthic::app::Problem problem = cameraConfigProblem(config);
    if (!problem) problem = missingFileProblem(config.captureSource);
    if (!problem && config.imageAddress.empty())
        config.imageAddress = zanthic::topology::videoTopicAddress(config.sourceId);
    // A camera other than cam0 takes its START from a queue of its own, so that
    // a display of another camera cannot start it (nor it take that START).
    if (plan.commandAddress == kCamCmdQueueAddress)
        plan.commandAddress = zanthic::topology::camCmdQueueAddress(config.sourceId);
    if (!problem) problem = plan.problem();
    if (problem) return options.usageError(problem);
    if (const zanthic::app::ExitStatus end = broker.resolve()) return *end;
    config.brokerAddress = broker.address;
    config.connectionOptions = broker.connectionOptions;

    zanthic::app::installStopSignals();
    std::cout << "camera_host: "
              << zanthic::captureSourceName(config.captureSource, config.cameraIndex)
              << (config.loop ? " (looped)" : "") << ", "
              << (ownSize ? std::string("at its own size")
                          : std::to_string(config.frameWidth) + "x" +
                                std::to_string(config.frameHeight))
              << ", " << config.frameChannels << " channels"
              << (config.encoding == ImageEncoding::jpeg
                      ? " as JPEG q" + std::to_string(config.jpegQuality)
                      : std::string())
              << " every "
              << config.frameLength << " ms, as " << config.sourceId << " to "
              << zanthic::app::nodeName(config.imageAddress)
              << " on the broker at " << broker.address << std::endl;

    plan.initFailureHint = "is the broker at " + broker.address + " reachable?";
    return zanthic::app::runServiceHost<zanthic::CameraService>(
        plan, broker, config, &zanthic::CameraService::getPublishedFrames,
        [](zanthic::CameraService& service) {
            // From the grab to the broker's confirmation of the frame.
            std::string text = zanthic::ageText(service.takePublishedAges());
            text += ", " + std::to_string(service.framesInFlight()) + " in flight";
            if (!service.sourceUp() && service.sourceDownSince() != 0 && !service.sourceEnded())
                text += ", source down since " + utcText(service.sourceDownSince());
            return text;
        },
        [](zanthic::metrics::MetricsRegistry& registry, zanthic::CameraService& service) {
            registry.addCounter("zanthic_frames_published_total", "Frames the broker confirmed",
                                [&service] { return service.getPublishedFrames(); });
            registry.addCounter("zanthic_frames_dropped_total",
                                "Frames dropped unsent: stale, older than --max-resend-age when "
                                "they were to go out (after a reconnect)",
                                [&service] { return static_cast<double>(service.getStaleFrames()); },
                                {{"reason", "stale"}});
            registry.addHistogram("zanthic_picture_age_seconds",
                                  "Age of each frame (now - creation-time, its grab) when the "
                                  "broker confirmed it",
                                  service.publishedAgeSeconds());
            registry.addGauge("zanthic_frames_in_flight",
                              "Frames sent to the broker and not yet confirmed",
                              [&service] { return double(service.framesInFlight()); });
            registry.addGauge("zanthic_source_up",
                              "1 while frames come from the source, 0 while it is down, not "
                              "open yet or ended",
                              [&service] { return service.sourceUp() ? 1.0 : 0.0; });
            registry.addCounter(
                "zanthic_source_reopens_total",
                "Times the source was opened again after it went down or failed to open",
                [&service] { return static_cast<double>(service.sourceReopens()); });
        },
        cameraHealth);
}
