/*
 * Hands each camera_host flag the address of the field it sets, then checks and completes what the
 * parse left there. The order is fixed: addTo, then Options::parse, then problem(), and only after
 * that may the configuration be read, because problem() also copies the size into it and fills in
 * an empty image address. The object must stay in place from addTo to the end of the parse, since
 * the options write through those addresses.
 */
#include "CameraSettings.h"

#include <filesystem>
#include <system_error>

#include "zanthic/topology.h"
#include "zanthic/vision/captureSourceKind.h"

namespace zanthic {
namespace {

// A --source that names a file must name one that is there: anything else is
// a setting to fix, not an outage to wait out.
app::Problem missingFileProblem(const std::string& source) {
    // A source of another kind, such as a stream, passes unchecked, as it may come up later.
    if (captureSourceKind(source) != CaptureSourceKind::file) return {};
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be queried gives false
    // and is reported like a missing one.
    if (std::filesystem::exists(source, error)) return {};
    return app::Problem("--source " + source +
                        ": no such file (a stream needs a URL such as http://...)");
}

}  // namespace

CameraSettings::CameraSettings() {
    // Set at construction, so that broker.addTo already finds this default when addTo runs.
    broker.reconnectByDefault = true;
}

void CameraSettings::addTo(app::Options& options) {
    broker.addTo(options);
    options.addInt("camera", "N", "camera index to open", &config.cameraIndex);
    options.addString("source", "PATH|URL",
                      "read frames from this file or stream instead of a camera",
                      &config.captureSource);
    options.addFlag("loop", "rewind the --source file when it ends", &config.loop);
    // Given in seconds but stored in milliseconds, 20 becoming 20000, so the limits in problem()
    // are in milliseconds too.
    options.addSecondsAsMs("source-timeout",
                           "close and open again a camera or stream that gives no frame for S "
                           "seconds (a file ends instead); retries are 0.5 s to 10 s apart",
                           &config.sourceTimeoutMs);
    options.addInt("reopen-limit", "N",
                   "give up (status 1) after N failed opens in a row; 0: never",
                   &config.reopenLimit);
    options.addInt("frame-length", "MS", "frame period in milliseconds; 0: as fast as frames come",
                   &config.frameLength);
    // The size goes to fields of its own, so that problem() can check the two as a pair before the
    // configuration gets them.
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
    options.addChoice<ImageEncoding>("encoding",
                                     "how the frames' pixels travel: raw "
                                     "(application/image-record) or jpeg "
                                     "(application/image-record+jpeg)",
                                     {{"raw", ImageEncoding::raw}, {"jpeg", ImageEncoding::jpeg}},
                                     &config.encoding);
    options.addInt("jpeg-quality", "Q", "JPEG quality of --encoding jpeg, 1 to 100",
                   &config.jpegQuality);
    options.addInt("in-flight", "N",
                   "frames on their way to the broker, not yet confirmed, before the camera "
                   "waits; 8 carries the full rate over a long round trip, 1 makes each frame "
                   "wait for the one before",
                   &config.inFlight);
    options.addMiBAsBytes("in-flight-bytes", "and their bytes, in MiB (8 MiB holds 8 VGA frames)",
                          &config.inFlightBytes);
    options.addSecondsAsMs("max-resend-age",
                           "drop a frame older than S seconds (from its grab) rather than send "
                           "it late, as after a reconnect; counted as stale; 0: never drop",
                           &config.maxResendAgeMs);
}

// Returns at the first failed check, so the order of the checks decides which message the user
// sees. After a failure the configuration may be only partly completed.
app::Problem CameraSettings::problem() {
    // The last test catches one side given without the other: 320 x 0 is refused, 0 x 0 and 320 x
    // 240 pass.
    if (width < 0 || height < 0 || (width == 0) != (height == 0))
        return app::Problem("give --width and --height together, both positive (or neither, "
                            "for the source's own size)");
    // ownSize() looks at the width alone, which is enough here because the check above has ruled
    // out a lone height.
    if (!ownSize()) {
        config.frameWidth = width;
        config.frameHeight = height;
        config.resizeEveryFrame = true;
    }
    if (config.maxResendAgeMs < 0 || config.maxResendAgeMs > 86400 * 1000)
        return app::Problem("--max-resend-age must be 0 (never) to 86400 seconds");
    if (config.sourceTimeoutMs <= 0 || config.sourceTimeoutMs > 3600 * 1000)
        return app::Problem("--source-timeout must be more than 0 and at most 3600 seconds");
    // The cast comes before the shift because 4096 MiB is 4294967296 bytes, too many for a 32-bit
    // int.
    if (config.inFlightBytes <= 0 || config.inFlightBytes > (int64_t(4096) << 20))
        return app::Problem("--in-flight-bytes must be more than 0 and at most 4096 MiB");
    // Must follow the copying of the size, so that the checked configuration is the one used.
    if (const app::Problem problem = cameraConfigProblem(config)) return problem;
    if (const app::Problem problem = missingFileProblem(config.captureSource)) return problem;
    // Done last, so the topic is built from the source id of a configuration that passed: cam0
    // gets vision.VideoTopic1, an id such as door gets vision.VideoTopic1.door.
    if (config.imageAddress.empty())
        config.imageAddress = topology::videoTopicAddress(config.sourceId);
    return {};
}

}  // namespace zanthic
