// display_web: the pipeline's annotated pictures in a web browser. Subscribes
// to a camera's image and face topics, pairs images and lists as the display
// does, draws the same circles and serves the newest picture (MJPEG), its
// figures (/status.json) and a page that shows both, on --listen. Runs until
// SIGINT or SIGTERM.
//
// Exception boundary: main reports what starting the feed throws and ends
// with status 1; the feed and the server have their own boundaries.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "AccessToken.h"
#include "LatestFrame.h"
#include "ListenAddress.h"
#include "RecentRate.h"
#include "WebFeedService.h"
#include "WebServer.h"
#include "zanthic/FrameAge.h"
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/FrameLimit.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/ServiceHost.h"
#include "zanthic/app/StopSignal.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/common/logger.h"
#include "zanthic/topology.h"

namespace {

using zanthic::web::WebFeedService;

struct Settings {
    std::string listen = "127.0.0.1:8080";
    std::string tokenFile;
    int statusSeconds = 5;
    int maxViewers = 32;
    int viewerTimeoutSeconds = 60;
    int viewerBufferKiB = 256;
};

// The figures of the newest picture and of the feed, as the page shows them.
zanthic::web::StatusFigures gatherFigures(const WebFeedService& feed,
                                          const zanthic::web::LatestFrame& slot,
                                          zanthic::web::RecentRate& rate) {
    zanthic::web::StatusFigures figures;
    figures.frames = feed.publishedFrames();
    figures.framesPerSecond = rate.perSecond();
    figures.notShown = feed.droppedFrames();
    figures.refused = feed.refusedMessages();
    figures.brokerConnected = feed.brokerConnected();
    if (zanthic::web::LatestFrame::Frame newest = slot.newest()) {
        figures.pictureNumber = newest->number;
        figures.faces = newest->faces;
        if (newest->creationTime > 0)
            figures.pictureAgeMs = zanthic::epochMillis() - newest->creationTime;
    }
    return figures;
}

// "shown N frames (R/s), viewers V, not shown D, refused F" every statusSeconds.
void reportShown(const WebFeedService& feed, const zanthic::web::WebServer& server,
                 int statusSeconds) {
    using Clock = std::chrono::steady_clock;
    uint64_t last = 0;
    Clock::time_point lastTime = Clock::now();
    while (!zanthic::app::stopRequested()) {
        std::this_thread::sleep_for(std::chrono::seconds(statusSeconds));
        const uint64_t shown = feed.publishedFrames();
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - lastTime).count();
        std::cout << (zanthic::app::statusLine("shown", shown, shown - last, seconds) +
                      ", viewers " + std::to_string(server.viewers()) + ", not shown " +
                      std::to_string(feed.droppedFrames()) + ", refused " +
                      std::to_string(feed.refusedMessages()) + "\n")
                  << std::flush;
        last = shown;
        lastTime = now;
    }
}

}  // namespace

int main(int argc, char** argv) {
    zanthic::app::Options options(
        "display_web",
        "Serves the images of vision.VideoTopic1 with the face regions of vision.FaceTopic1\n"
        "circled, as the display shows them, to web browsers: the page at /, the pictures as\n"
        "MJPEG at /stream.mjpg, the figures at /status.json. Runs until SIGINT or SIGTERM.");
    zanthic::app::BrokerSettings broker;
    broker.reconnectByDefault = true;
    broker.addTo(options);
    zanthic::app::FrameLimit frameLimit;
    frameLimit.addTo(options);
    Settings settings;
    WebFeedConfig feedConfig;
    feedConfig.imageAddress = kVideoTopicAddress;
    feedConfig.regionsAddress = kFaceTopicAddress;
    options.addString("listen", "[HOST:]PORT",
                      "where to serve (default 127.0.0.1:8080); a host other than loopback needs "
                      "--token-file",
                      &settings.listen);
    options.addString("token-file", "PATH",
                      "file (mode 0600) holding the token every request must carry, as "
                      "\"Authorization: Bearer TOKEN\" or ?token=TOKEN",
                      &settings.tokenFile);
    options.addString("image-address", "ADDR", "address the images come from",
                      &feedConfig.imageAddress);
    options.addString("regions-address", "ADDR", "address the face lists come from",
                      &feedConfig.regionsAddress);
    options.addInt("pairing-window-frames", "N",
                   "images that may wait for their face lists at once; the oldest go first",
                   &feedConfig.pairingWindowFrames);
    options.addInt("pairing-window-ms", "MS",
                   "how long an image waits for its face list before it is dropped unseen",
                   &feedConfig.pairingWindowMs);
    options.addInt("jpeg-quality", "Q", "JPEG quality of the served pictures, 0 to 100",
                   &feedConfig.jpegQuality);
    options.addInt("max-viewers", "N", "streams served at once; more get 503",
                   &settings.maxViewers);
    options.addInt("viewer-timeout", "S",
                   "seconds a viewer may take no bytes before it is let go",
                   &settings.viewerTimeoutSeconds);
    options.addInt("viewer-buffer", "KIB",
                   "send buffer of each viewer's connection: the most of old pictures a viewer "
                   "that stalled still gets before the newest",
                   &settings.viewerBufferKiB);
    options.addInt("status-interval", "S", "seconds between the \"shown N frames\" lines (0: none)",
                   &settings.statusSeconds);
    int status = options.parse(argc, argv);
    if (status >= 0) return status;

    std::string problem = frameLimit.apply();
    const zanthic::web::ParsedListenAddress listen = zanthic::web::parseListenAddress(settings.listen);
    if (!listen.ok) problem = "bad value '" + settings.listen + "' for --listen: " + listen.problem;
    if (feedConfig.pairingWindowFrames <= 0 || feedConfig.pairingWindowMs <= 0)
        problem = "--pairing-window-frames and --pairing-window-ms must be positive";
    if (feedConfig.jpegQuality < 0 || feedConfig.jpegQuality > 100)
        problem = "--jpeg-quality must be from 0 to 100";
    if (settings.maxViewers <= 0) problem = "--max-viewers must be positive";
    if (settings.viewerTimeoutSeconds <= 0) problem = "--viewer-timeout must be positive";
    if (settings.viewerBufferKiB < 4 || settings.viewerBufferKiB > 65536)
        problem = "--viewer-buffer must be from 4 to 65536 KiB";
    if (settings.statusSeconds < 0) problem = "--status-interval must not be negative";
    if (problem.empty() && settings.tokenFile.empty() && !zanthic::web::isLoopbackHost(listen.address.host))
        problem = "--listen " + settings.listen +
                  " can be reached from other machines: give --token-file too";
    if (!problem.empty()) return options.usageError(problem);

    zanthic::web::WebServerConfig serverConfig;
    serverConfig.listen = listen.address;
    serverConfig.maxViewers = settings.maxViewers;
    serverConfig.viewerTimeout = std::chrono::seconds(settings.viewerTimeoutSeconds);
    serverConfig.sendBufferBytes = settings.viewerBufferKiB * 1024;
    if (!settings.tokenFile.empty()) {
        zanthic::web::LoadedToken token = zanthic::web::loadAccessToken(settings.tokenFile);
        if (!token.ok) {
            std::cout << "display_web: " << token.problem << std::endl;
            return 2;
        }
        serverConfig.token = token.token;
    }
    status = broker.resolve();
    if (status >= 0) return status;
    feedConfig.brokerAddress = broker.address;
    feedConfig.connectionOptions = broker.connectionOptions;

    // A viewer that goes away mid-write must end its stream, not the process.
    signal(SIGPIPE, SIG_IGN);
    zanthic::app::installStopSignals();
    zanthic::common::limitRepeatedLines(true);

    zanthic::web::LatestFrame slot;
    zanthic::web::RecentRate rate;
    feedConfig.slot = &slot;
    feedConfig.rate = &rate;
    WebFeedService feed;
    zanthic::web::WebServer server(serverConfig, slot,
                                   [&] { return gatherFigures(feed, slot, rate); });
    if (!server.bind(problem)) {
        std::cout << "display_web: " << problem << std::endl;
        return 1;
    }
    try {
        if (!feed.initialize(&feedConfig)) {
            std::cout << "display_web: cannot connect to the broker at " << broker.address << ": "
                      << feed.connectError() << std::endl;
            return 1;
        }
        feed.start();
    } catch (const std::exception& e) {
        zanthic::common::error("Could not start the web feed", e);
        return 1;
    }
    std::thread serving([&server] { server.serve(); });
    std::cout << "display_web: serving http://"
              << zanthic::web::hostAndPort(listen.address.host, server.port()) << "/"
              << (serverConfig.token.required() ? " (add ?token=TOKEN, from the token file)" : "")
              << std::endl;
    if (settings.statusSeconds > 0)
        std::thread(reportShown, std::cref(feed), std::cref(server), settings.statusSeconds)
            .detach();

    zanthic::app::waitForStopSignal();
    // A broker or a viewer that does not let go must not hold the end for long.
    zanthic::app::limitTimeToStop("display_web");
    slot.close();
    server.stop();
    serving.join();
    feed.stop();
    std::cout.flush();
    // The status thread may still sleep; end without tearing down under it.
    std::fflush(nullptr);
    std::_Exit(0);
}
