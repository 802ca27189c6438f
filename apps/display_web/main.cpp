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
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "LatestFrame.h"
#include "RecentRate.h"
#include "WebFeedService.h"
#include "WebServer.h"
#include "WebSettings.h"
#include "zanthic/FrameAge.h"
#include "zanthic/app/BrokerWait.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/ServiceHost.h"
#include "zanthic/app/StartCommands.h"
#include "zanthic/app/StopSignal.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/common/logger.h"

namespace {

using zanthic::web::WebFeedService;

// The figures of the newest picture and of the feed, as the page shows them.
zanthic::web::StatusFigures gatherFigures(const WebFeedService& feed,
                                          const zanthic::web::LatestFrame& slot,
                                          zanthic::web::RecentRate& rate) {
    zanthic::web::StatusFigures figures;
    figures.frames = feed.publishedFrames();
    figures.framesPerSecond = rate.perSecond();
    figures.notShown = feed.droppedFrames();
    figures.withoutCircles = feed.withoutCircles();
    figures.detection = feed.detectionState();
    figures.refused = feed.refusedMessages();
    figures.brokerConnected = feed.brokerUp();
    if (zanthic::web::LatestFrame::Frame newest = slot.newest()) {
        figures.pictureNumber = newest->number;
        figures.faces = newest->faces;
        if (newest->creationTime > 0)
            figures.pictureAgeMs = zanthic::epochMillis() - newest->creationTime;
    }
    return figures;
}

// " (detection lagging)" or " (no region lists)", or nothing while detection keeps up.
std::string detectionNote(const WebFeedService& feed) {
    const std::string state = feed.detectionState();
    return state == "ok" ? std::string() : " (" + state + ")";
}

// "shown N frames (R/s), viewers V, not shown D, refused F, without circles U"
// every statusSeconds, and the state of detection when it is not ok.
void reportShown(const WebFeedService& feed, const zanthic::web::WebServer& server,
                 int statusSeconds) {
    using Clock = std::chrono::steady_clock;
    uint64_t last = 0;
    Clock::time_point lastTime = Clock::now();
    for (;;) {
        // A stop ends the wait at once, so that the thread joins.
        const Clock::time_point next = lastTime + std::chrono::seconds(statusSeconds);
        if (!zanthic::app::processStop().waitUntil(next)) return;
        const uint64_t shown = feed.publishedFrames();
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - lastTime).count();
        std::cout << (zanthic::app::statusLine("shown", shown, shown - last, seconds) +
                      ", viewers " + std::to_string(server.viewers()) + ", not shown " +
                      std::to_string(feed.droppedFrames()) + ", refused " +
                      std::to_string(feed.refusedMessages()) + ", without circles " +
                      std::to_string(feed.withoutCircles()) + detectionNote(feed) + "\n")
                  << std::flush;
        last = shown;
        lastTime = now;
    }
}

// --send-start: START to the hosts of the camera shown, on a connection of
// its own, as display_demo sends it. A failure is said; the view stays up.
void sendStart(const zanthic::web::WebSettings& settings) {
    const std::string& imageAddress = settings.feed.imageAddress;
    zanthic::AQStream commands(settings.broker.address.c_str(),
                               settings.broker.connectionOptions.c_str());
    try {
        if (!commands.connect()) {
            std::cout << "display_web: cannot send START: cannot connect to the broker at "
                      << settings.broker.address << ": " << commands.getConnectError()
                      << std::endl;
            return;
        }
        zanthic::app::sendStartCommands(commands, imageAddress, settings.commandTtlSeconds);
        std::cout << "display_web: sent START to " << zanthic::app::startQueueNames(imageAddress)
                  << std::endl;
    } catch (const std::exception& e) {
        std::cout << "display_web: cannot send START to "
                  << zanthic::app::startQueueNames(imageAddress) << ": " << e.what() << std::endl;
    }
    commands.disconnect();
}

}  // namespace

int main(int argc, char** argv) {
    zanthic::app::Options options(
        "display_web",
        "Serves the images of vision.VideoTopic1 with the face regions of vision.FaceTopic1\n"
        "circled, as the display shows them, to web browsers: the page at /, the pictures as\n"
        "MJPEG at /stream.mjpg, the figures at /status.json. Runs until SIGINT or SIGTERM.");
    zanthic::web::WebSettings settings;
    settings.addTo(options);
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    if (const zanthic::app::Problem problem = settings.problem())
        return options.usageError(problem);
    zanthic::web::WebServerConfig serverConfig;
    if (const zanthic::app::Problem problem = settings.serverConfig(serverConfig)) {
        std::cerr << "display_web: " << problem.message() << std::endl;
        return 2;
    }
    if (const zanthic::app::ExitStatus end = settings.broker.resolve()) return *end;
    WebFeedConfig& feedConfig = settings.feed;
    feedConfig.brokerAddress = settings.broker.address;
    feedConfig.connectionOptions = settings.broker.connectionOptions;

    // A viewer that goes away mid-write must end its stream, not the process.
    signal(SIGPIPE, SIG_IGN);
    zanthic::app::installStopSignals();
    // A broker that is not there yet (reconnect holds the start-up) or a
    // viewer that does not let go must not hold a stop for long.
    zanthic::app::limitTimeToStop("display_web");
    zanthic::common::limitRepeatedLines(true);

    zanthic::web::LatestFrame slot;
    zanthic::web::RecentRate rate;
    feedConfig.slot = &slot;
    feedConfig.rate = &rate;
    WebFeedService feed;
    zanthic::web::WebServer server(serverConfig, slot,
                                   [&] { return gatherFigures(feed, slot, rate); });
    // A listen address that cannot be had is a setting to change, as --metrics' is.
    if (const zanthic::app::Problem problem = server.bind()) {
        std::cerr << "display_web: " << problem.message() << std::endl;
        return 2;
    }
    try {
        if (!zanthic::app::waitingForBroker("display_web", settings.broker.address,
                                            [&] { return feed.initialize(&feedConfig); })) {
            const std::string refused =
                settings.broker.loginRefusedLine("display_web", feed.connectError());
            if (!refused.empty())
                std::cerr << refused << std::endl;
            else
                std::cerr << "display_web: cannot connect to the broker at "
                          << settings.broker.address << ": " << feed.connectError() << std::endl;
            return 1;
        }
        // No START came: the feed is this program's own.
        feed.start("Web feed started: frames from " +
                   zanthic::app::nodeName(feedConfig.imageAddress) + ", lists from " +
                   zanthic::app::nodeName(feedConfig.regionsAddress));
    } catch (const std::exception& e) {
        zanthic::common::error("Could not start the web feed", e);
        return 1;
    }
    if (settings.sendStart) sendStart(settings);
    std::thread serving([&server] { server.serve(); });
    std::cout << "display_web: serving http://"
              << zanthic::app::hostAndPort(serverConfig.listen.host, server.port()) << "/"
              << (serverConfig.token.required() ? " (add ?token=TOKEN, from the token file)" : "")
              << std::endl;
    std::thread reporter;
    if (settings.statusSeconds > 0)
        reporter =
            std::thread(reportShown, std::cref(feed), std::cref(server), settings.statusSeconds);

    zanthic::app::waitForStopSignal();
    slot.close();
    server.stop();
    serving.join();
    feed.stop();
    if (reporter.joinable()) reporter.join();
    return 0;
}
