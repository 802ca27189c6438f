// display_demo: shows the pipeline's images with the faces circled, after
// starting the face-detection and camera services through their command
// queues. Runs until 'q' (or the end) on standard input, printing every few
// seconds how many frames it showed and how old they were; at the end it
// closes its links, so the broker drops its subscriptions. With --metrics it
// serves the display's figures at /metrics.
//
// Exception boundary: main reports what starting the display service or
// sending the start commands throws, and still waits for 'q'.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "qpid/messaging/Message.h"
#include "zanthic/AQStream.h"
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/FrameLimit.h"
#include "zanthic/app/MetricsEndpoint.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/PairingWindow.h"
#include "zanthic/app/ServiceHost.h"
#include "zanthic/app/StopSignal.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/common/logger.h"
#include "zanthic/messageCodec.h"
#include "zanthic/records.h"
#include "zanthic/topology.h"
#include "zanthic/vision/ImageDisplayService.h"

std::string connectionStr;
std::string connectionOpt;
std::string destVidQ = kVideoTopicAddress;
std::string destFD = kFaceTopicAddress;
std::string destCamCmd = kCamCmdQueueAddress;
std::string destFDCmd = kFaceCmdQueueAddress;

// How long images wait for their lists, in how many bytes and how many (flags).
ImageDisplayConfig pairingWindow;
int32_t pairingWindowMiB = zanthic::app::pairingWindowMebibytes(pairingWindow.pairingWindowBytes);

ImageDisplayConfig* getDisplayConfig() {
    auto* config = new ImageDisplayConfig(pairingWindow);
    config->brokerAddress = connectionStr;
    config->connectionOptions = connectionOpt;
    config->imageAddress = destVidQ;
    config->regionsAddress = destFD;
    config->waitKeyMs = 10;
    config->windowName = "Display";
    return config;
}

namespace {
zanthic::ImageDisplayService* startedService = nullptr;  // closed at the end
zanthic::AQStream* commandStream = nullptr;
int statusSeconds = 5;
// A START that no host takes within this long expires, so that a host
// launched much later waits for a display of its own.
int commandTtlSeconds = 60;
zanthic::app::MetricsSettings metricsSettings;
zanthic::app::MetricsEndpoint metricsEndpoint("display_demo");
}  // namespace

// The service and its configuration live until the process ends.
void displayService() {
    auto* service = new zanthic::ImageDisplayService();
    ImageDisplayConfig* config = getDisplayConfig();
    if (!service->initialize(config)) return;
    service->start();
    startedService = service;
}

void sendCmd(zanthic::AQSender* sender, ServiceCommand command) {
    AQServiceCommand record{command};
    qpid::messaging::Message message = packMessage(&record);
    message.setContentType(kServiceCommandContentType);
    if (commandTtlSeconds > 0)
        message.setTtl(qpid::messaging::Duration(static_cast<uint64_t>(commandTtlSeconds) * 1000));
    sender->sender.send(message, true);
}

// A second connection, separate from the display service's; it stays open.
void startProcs(const char* camCmdAddress, const char* fdCmdAddress) {
    auto* stream = new zanthic::AQStream(connectionStr.c_str(), connectionOpt.c_str());
    if (!stream->connect()) {
        std::cout << "display_demo: cannot connect to the broker at " << connectionStr << ": "
                  << stream->getConnectError() << std::endl;
        return;
    }
    commandStream = stream;
    sendCmd(stream->createSender(fdCmdAddress), START);
    sendCmd(stream->createSender(camCmdAddress), START);
}

// Returns at the first 'q', or when standard input ends or fails.
void wait() {
    for (int c = std::getc(stdin); c != EOF; c = std::getc(stdin)) {
        if (c == 'q') return;
    }
}

namespace {

// "shown N frames (R/s), age p50 A ms, p95 B ms, not shown D, refused F"
// every statusSeconds, and ", without circles U" with --unpaired-after-ms.
void reportShown(zanthic::ImageDisplayService* service) {
    using Clock = std::chrono::steady_clock;
    uint64_t last = 0;
    Clock::time_point lastTime = Clock::now();
    while (!zanthic::app::stopRequested()) {
        std::this_thread::sleep_for(std::chrono::seconds(statusSeconds));
        if (zanthic::app::stopRequested()) break;
        const uint64_t shown = service->getShownFrames();
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - lastTime).count();
        std::cout << (zanthic::app::statusLine("shown", shown, shown - last, seconds) + ", " +
                      zanthic::ageText(service->takeShownAges()) + ", not shown " +
                      std::to_string(service->getDroppedFrames()) + ", refused " +
                      std::to_string(service->getRefusedMessages()) +
                      (pairingWindow.unpairedAfterMs > 0
                           ? ", without circles " +
                                 std::to_string(service->getShownWithoutCircles())
                           : std::string()) +
                      "\n")
                  << std::flush;
        last = shown;
        lastTime = now;
    }
}

// Without reconnect (or once it gave up) a lost connection does not come
// back: the program ends with status 1, so that a supervisor starts it again.
void endWhenTheBrokerIsLost(zanthic::ImageDisplayService* service) {
    while (!zanthic::app::stopRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (service->brokerConnected() || zanthic::app::stopRequested()) continue;
        std::cout << "display_demo: the connection to the broker is lost for good (reconnect is "
                     "off, or it gave up); ending with status 1"
                  << std::endl;
        // stdout alone: the main thread may hold standard input's lock in a read.
        std::fflush(stdout);
        std::_Exit(1);
    }
}

void addDisplaySeries(zanthic::metrics::MetricsRegistry& registry,
                      zanthic::ImageDisplayService* service) {
    zanthic::app::addConnectionSeries(registry, *service);
    registry.addCounter("zanthic_frames_received_total",
                        "Images taken from the image address: shown or not", [service] {
                            return service->getShownFrames() + service->getShownWithoutCircles() +
                                   service->getDroppedFrames();
                        });
    registry.addCounter("zanthic_frames_shown_total", "Images shown with their face list",
                        [service] { return service->getShownFrames(); });
    registry.addCounter("zanthic_frames_shown_without_circles_total",
                        "Images shown without circles: their face list had not come within "
                        "--unpaired-after-ms",
                        [service] { return service->getShownWithoutCircles(); });
    registry.addCounter("zanthic_frames_skipped_total",
                        "Images not shown: skipped for a newer one, or their list did not come",
                        [service] { return service->getDroppedFrames(); });
    registry.addCounter("zanthic_frames_repeated_total",
                        "Of the images not shown, those that came again after they were shown "
                        "(sent again after a failover)",
                        [service] { return service->getRepeatedFrames(); });
    registry.addCounter(
        "zanthic_errors_total", "Errors by kind: messages refused for their content type",
        [service] { return service->getRefusedMessages(); }, {{"kind", "refused_message"}});
    registry.addHistogram("zanthic_picture_age_seconds",
                          "Age of the picture (now - creation-time) when it was shown",
                          service->shownAgeSeconds());
}

// Starts the display service and sends START to the hosts, reporting what fails.
void startDisplayAndHosts() {
    try {
        displayService();
    } catch (const std::exception& e) {
        zanthic::common::error("Could not start the image display service", e);
    }
    try {
        startProcs(destCamCmd.c_str(), destFDCmd.c_str());
    } catch (const std::exception& e) {
        zanthic::common::error("Could not send the start commands", e);
    }
    if (startedService) addDisplaySeries(metricsEndpoint.registry(), startedService);
    if (startedService && statusSeconds > 0) std::thread(reportShown, startedService).detach();
    if (startedService) std::thread(endWhenTheBrokerIsLost, startedService).detach();
}

// Stops the display worker and closes both connections, so that the broker
// ends this program's subscriptions now rather than when they expire.
void closeLinks() {
    try {
        metricsEndpoint.stop();
        metricsEndpoint.registry().clear();
        // Stopped, not deleted: the status threads may still read it, and
        // the process ends right after.
        if (startedService) startedService->stop();
        if (commandStream) commandStream->disconnect();
    } catch (const std::exception& e) {
        zanthic::common::error("Could not close the connections", e);
    }
}

}  // namespace

int main(int argc, char** argv) {
    zanthic::app::Options options(
        "display_demo",
        "Shows the images of vision.VideoTopic1 with the face regions of vision.FaceTopic1\n"
        "circled, in the window \"Display\", after sending START to vision.FaceCmdQueue1 and\n"
        "then vision.CamCmdQueue1. Type q (or end standard input) to quit.");
    zanthic::app::BrokerSettings settings;
    settings.reconnectByDefault = true;
    settings.addTo(options);
    zanthic::app::FrameLimit frameLimit;
    frameLimit.addTo(options);
    options.addInt("status-interval", "S", "seconds between the \"shown N frames\" lines (0: none)",
                   &statusSeconds);
    zanthic::app::addPairingWindow(options, &pairingWindow.pairingWindowFrames,
                                   &pairingWindow.pairingWindowMs, &pairingWindowMiB);
    options.addInt("unpaired-after-ms", "MS",
                   "show the newest image without circles once its face list has not come "
                   "within MS (detection lags or stopped); 0: only images with their lists",
                   &pairingWindow.unpairedAfterMs);
    options.addInt("command-ttl", "S",
                   "seconds a START may wait for its host before the broker drops it (0: no limit)",
                   &commandTtlSeconds);
    options.addString("image-address", "ADDR",
                      "address the images come from, to show another camera (vision.VideoTopic1.ID)",
                      &destVidQ);
    options.addString("regions-address", "ADDR",
                      "address their face lists come from (vision.FaceTopic1.ID for camera ID)",
                      &destFD);
    metricsSettings.addTo(options);
    int status = options.parse(argc, argv);
    if (status >= 0) return status;
    std::string problem = frameLimit.apply();
    if (statusSeconds < 0) problem = "--status-interval must not be negative";
    if (commandTtlSeconds < 0) problem = "--command-ttl must not be negative";
    if (pairingWindow.unpairedAfterMs < 0) problem = "--unpaired-after-ms must not be negative";
    if (destVidQ.empty() || destFD.empty())
        problem = "the image and regions addresses must not be empty";
    const std::string pairingProblem = zanthic::app::pairingWindowProblem(
        pairingWindow.pairingWindowFrames, pairingWindow.pairingWindowMs, pairingWindowMiB);
    pairingWindow.pairingWindowBytes = zanthic::app::pairingWindowBytes(pairingWindowMiB);
    if (!pairingProblem.empty()) problem = pairingProblem;
    if (!metricsSettings.problem().empty()) problem = metricsSettings.problem();
    if (!problem.empty()) return options.usageError(problem);
    status = settings.resolve();
    if (status >= 0) return status;
    connectionStr = settings.address;
    connectionOpt = settings.connectionOptions;

    // Peers' bad messages must not set the pace of the output.
    zanthic::common::limitRepeatedLines(true);
    zanthic::app::limitTimeToStop("display_demo");
    status = metricsSettings.startIfAsked(metricsEndpoint, "display_demo");
    if (status >= 0) return status;
    std::cout << "Starting Image Display Service." << std::endl;
    // With reconnect on, a broker that is not there yet holds the start-up;
    // q must still end the program, so the start-up runs beside the wait.
    std::atomic<bool> startedUp{false};
    std::thread startUp([&startedUp] {
        startDisplayAndHosts();
        startedUp = true;
    });
    std::thread([&startedUp] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (!startedUp && !zanthic::app::stopRequested())
            std::cout << "display_demo: waiting for the broker at " << connectionStr
                      << " (type q to quit)" << std::endl;
    }).detach();
    wait();
    // A broker that does not answer must not hold the end for long.
    zanthic::app::requestStop();
    if (startedUp) {
        startUp.join();
        closeLinks();
    } else {
        startUp.detach();  // still connecting: nothing is open to close
    }
    // HighGUI's own threads are still running. Tearing down static state
    // under them, as a return from main would, crashes the process now and
    // then; end at once.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}
