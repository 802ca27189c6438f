/*
 * Turns display_web's command line into the configuration of the web feed and of the web server.
 * The calls build on one another: addTo ties the flags to the members, the parse fills them,
 * problem() checks them and completes feed, and serverConfig() then copies the web side's values
 * and loads the token. problem() therefore changes the settings, while serverConfig() only reads
 * them and relies on the checks having passed.
 */
#include "WebSettings.h"

#include "AccessToken.h"
#include "zanthic/app/ListenAddress.h"
#include "zanthic/app/PairingWindow.h"
#include "zanthic/vision/jpegImage.h"

namespace zanthic {
namespace web {
namespace {

// Each viewer holds a thread and a connection: beyond this, threads, not
// pictures, would be what the program serves.
constexpr int kMostViewers = 256;

}  // namespace

// feed is declared before pairingWindowMiB, so its default byte count is already set when it is
// converted here. Swapping the two members would read feed before it is constructed.
WebSettings::WebSettings()
    : pairingWindowMiB(app::pairingWindowMebibytes(feed.pairingWindowBytes)) {
    // Programs that must ride out a broker restart, as the display does.
    broker.reconnectByDefault = true;
}

// Registers the addresses of members, which the parse writes to later, so this object must stay
// where it is until options.parse has returned.
void WebSettings::addTo(app::Options& options) {
    broker.addTo(options);
    frameLimit.addTo(options);
    options.addString("listen", "[HOST:]PORT",
                      "where to serve; a host other than loopback needs --token-file", &listen);
    options.addString("token-file", "PATH",
                      "file (mode 0600) holding the token every request must carry, as "
                      "\"Authorization: Bearer TOKEN\" or ?token=TOKEN",
                      &tokenFile);
    options.addString("source-id", "ID", "the camera to show", &sourceId);
    options.addString("image-address", "ADDR",
                      "address the images come from (default: the camera's video topic, "
                      "vision.VideoTopic1 for cam0, vision.VideoTopic1.ID for any other)",
                      &feed.imageAddress);
    options.addString("regions-address", "ADDR",
                      "address the face lists come from (default: the camera's face topic, "
                      "vision.FaceTopic1 for cam0, vision.FaceTopic1.ID for any other)",
                      &feed.regionsAddress);
    // The window's size is parsed in MiB into a member of its own; problem() carries it over into
    // feed in bytes.
    app::addPairingWindow(options, &feed.pairingWindowFrames, &feed.pairingWindowMs,
                          &pairingWindowMiB);
    options.addInt("unpaired-after-ms", "MS",
                   "show the newest image without circles once its face list has not come "
                   "within MS, and say that detection lags; 0: only images with their lists",
                   &feed.unpairedAfterMs);
    options.addInt("jpeg-quality", "Q", "JPEG quality of the served pictures, 1 to 100",
                   &feed.jpegQuality);
    options.addInt(
        "max-viewers", "N",
        "streams served at once, 1 to " + std::to_string(kMostViewers) + "; more get 503",
        &maxViewers);
    options.addInt("viewer-timeout", "S", "seconds a viewer may take no bytes before it is let go",
                   &viewerTimeoutSeconds);
    options.addInt("viewer-buffer", "KIB",
                   "send buffer of each viewer's connection: the most of old pictures a viewer "
                   "that stalled still gets before the newest",
                   &viewerBufferKiB);
    options.addInt("status-interval", "S", "seconds between the \"shown N frames\" lines (0: none)",
                   &statusSeconds);
    options.addFlag("send-start",
                    "send START to the hosts of the camera shown (vision.FaceCmdQueue1, then "
                    "vision.CamCmdQueue1; vision.FaceCmdQueue1.ID and vision.CamCmdQueue1.ID "
                    "for camera ID), as display_demo does, so that the web view runs a "
                    "pipeline on its own",
                    &sendStart);
    options.addInt("command-ttl", "S",
                   "with --send-start: seconds a START may wait for its host before the broker "
                   "drops it (0: no limit)",
                   &commandTtlSeconds);
    httpLimits.addTo(options);
}

// Returns at the first fault found. What was filled in before that stays changed, so the settings
// are fit for use only after an empty result.
app::Problem WebSettings::problem() {
    if (const app::Problem source = topology::sourceIdProblem(sourceId))
        return app::Problem("bad value '" + sourceId + "' for --source-id: " + source.message());
    // The topics are derived from sourceId, hence its check comes first. An address given by flag
    // wins, and each is decided alone: with only --image-address given, the face lists still come
    // from the topic of sourceId.
    if (feed.imageAddress.empty()) feed.imageAddress = topology::videoTopicAddress(sourceId);
    if (feed.regionsAddress.empty()) feed.regionsAddress = topology::faceTopicAddress(sourceId);
    const app::ParsedListenAddress address = app::parseListenAddress(listen);
    if (!address.ok)
        return app::Problem("bad value '" + listen + "' for --listen: " + address.problem);
    // Only the presence of a file name is tested here; whether the token can be read shows in
    // serverConfig().
    if (tokenFile.empty() && !app::isLoopbackHost(address.address.host))
        return app::Problem("--listen " + listen +
                            " can be reached from other machines: give --token-file too");
    if (app::Problem pairing = app::pairingWindowProblem(feed.pairingWindowFrames,
                                                         feed.pairingWindowMs, pairingWindowMiB))
        return pairing;
    feed.pairingWindowBytes = app::pairingWindowBytes(pairingWindowMiB);
    if (feed.unpairedAfterMs < 0) return app::Problem("--unpaired-after-ms must not be negative");
    if (feed.jpegQuality < kLowestJpegQuality || feed.jpegQuality > kHighestJpegQuality)
        return app::Problem("--jpeg-quality must be from 1 to 100");
    // WebServer adds this number to its handler threads after a cast to size_t: 32 viewers make 40
    // threads, 256 make 264, and a negative value would wrap to a huge count.
    if (maxViewers <= 0 || maxViewers > kMostViewers)
        return app::Problem("--max-viewers must be from 1 to " + std::to_string(kMostViewers) +
                            " (each viewer holds a thread)");
    if (viewerTimeoutSeconds <= 0) return app::Problem("--viewer-timeout must be positive");
    // The upper bound also keeps the conversion to bytes within an int: 65536 * 1024 is 67108864.
    if (viewerBufferKiB < 4 || viewerBufferKiB > 65536)
        return app::Problem("--viewer-buffer must be from 4 to 65536 KiB");
    // Zero passes: main then starts no reporter thread.
    if (statusSeconds < 0) return app::Problem("--status-interval must not be negative");
    if (commandTtlSeconds < 0) return app::Problem("--command-ttl must not be negative");
    if (app::Problem limits = httpLimits.problem()) return limits;
    // Comes last because it puts the limit into effect, which a rejected flag must not do.
    return frameLimit.apply();
}

// Call after problem() has returned none: the listen address is parsed again without a look at ok.
// On a problem, config is left partly filled and without the token from the file.
app::Problem WebSettings::serverConfig(WebServerConfig& config) const {
    config.listen = app::parseListenAddress(listen).address;
    config.maxViewers = maxViewers;
    config.viewerTimeout = std::chrono::seconds(viewerTimeoutSeconds);
    config.sendBufferBytes = viewerBufferKiB * 1024;
    // WebServer later replaces the handler thread count and write time-out in these limits with
    // values from maxViewers and viewerTimeout.
    config.limits = httpLimits.applyTo(config.limits);
    // Without a file, config keeps the token it came with; problem() has let this through for
    // loopback hosts only.
    if (tokenFile.empty()) return {};
    LoadedToken token = loadAccessToken(tokenFile);
    if (!token.ok) return app::Problem(token.problem);
    config.token = token.token;
    return {};
}

}  // namespace web
}  // namespace zanthic
