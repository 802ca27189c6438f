// display_demo: shows the pipeline's images with the faces circled, after
// starting the face-detection and camera services through their command
// queues. Runs until 'q' (or the end) on standard input, printing every few
// seconds how many frames it showed and how old they were; at the end it
// closes its links, so the broker drops its subscriptions. With --metrics it
// serves the display's figures at /metrics. Without a window system it ends
// with status 2 before it sends anything.
//
// Exception boundary: the start-up reports what starting the display service
// or sending the start commands throws, and the program still waits for 'q'.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "QuitKey.h"
#include "WindowSystem.h"
#include "zanthic/AQStream.h"
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/BrokerWait.h"
#include "zanthic/app/FrameLimit.h"
#include "zanthic/app/MetricsEndpoint.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/PairingWindow.h"
#include "zanthic/app/ServiceHost.h"
#include "zanthic/app/StartCommands.h"
#include "zanthic/app/StopSignal.h"
#include "zanthic/common/limitedOutput.h"
#include "zanthic/common/logger.h"
#include "zanthic/records.h"
#include "zanthic/topology.h"
#include "zanthic/vision/ImageDisplayService.h"

namespace {

using zanthic::ImageDisplayService;

// Everything the demo holds, from its settings to its two connections.
struct Demo {
    zanthic::app::BrokerSettings broker;
    zanthic::app::FrameLimit frameLimit;
    // The status line ("shown N frames ...", every statusSeconds; 0: none)
    // and --metrics; the demo takes no START itself.
    zanthic::app::ServiceHostPlan plan;
    // The display service's settings: the addresses and how long images
    // wait for their lists, in how many bytes and how many.
    ImageDisplayConfig display;
    int32_t pairingWindowMiB = zanthic::app::pairingWindowMebibytes(display.pairingWindowBytes);
    // A START that no host takes within this long expires, so that a host
    // launched much later waits for a display of its own.
    int commandTtlSeconds = 60;
    zanthic::app::MetricsEndpoint metricsEndpoint{"display_demo"};

    std::unique_ptr<ImageDisplayService> service;  // once it started
    std::unique_ptr<zanthic::AQStream> commands;   // a connection apart from the service's
    bool loginRefused = false;  // the broker refused the login: the start-up said so

    Demo() {
        display.imageAddress = kVideoTopicAddress;
        display.regionsAddress = kFaceTopicAddress;
        display.waitKeyMs = 10;
        display.windowName = "Display";
        plan.program = "display_demo";
        plan.countVerb = "shown";
    }
};

void startDisplayService(Demo& demo) {
    auto service = std::make_unique<ImageDisplayService>();
    if (!service->initialize(&demo.display)) return;
    service->start();
    demo.service = std::move(service);
}

// START to face detection first, then (once the broker took it) to the camera,
// once the commands' connection is up (connected says whether it came up).
void sendStartCommands(Demo& demo, bool connected) {
    if (!connected) {
        std::cout << "display_demo: cannot connect to the broker at " << demo.broker.address << ": "
                  << demo.commands->getConnectError() << std::endl;
        return;
    }
    zanthic::app::sendStartCommands(*demo.commands, demo.display.imageAddress,
                                    demo.commandTtlSeconds);
}

void addDisplaySeries(zanthic::metrics::MetricsRegistry& registry, ImageDisplayService* service) {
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
void startDisplayAndHosts(Demo& demo) {
    // The commands' connection comes up beside the service's, so that a
    // login the broker refuses (it answers so after seconds) is known once.
    bool commandsUp = false;
    std::thread connecting([&demo, &commandsUp] { commandsUp = demo.commands->connect(); });
    try {
        startDisplayService(demo);
    } catch (const std::exception& e) {
        zanthic::common::error("Could not start the image display service", e);
    }
    connecting.join();
    if (!commandsUp) {
        const std::string refused =
            demo.broker.loginRefusedLine("display_demo", demo.commands->getConnectError());
        if (!refused.empty()) {
            std::cerr << refused << std::endl;
            demo.loginRefused = true;
            return;
        }
    }
    try {
        sendStartCommands(demo, commandsUp);
    } catch (const std::exception& e) {
        zanthic::common::error("Could not send the start commands", e);
    }
    if (demo.service) addDisplaySeries(demo.metricsEndpoint.registry(), demo.service.get());
}

// ", age p50 A ms, p95 B ms, not shown D, refused F" after "shown N frames
// (R/s)", and ", without circles U" with --unpaired-after-ms.
std::string shownDetails(const Demo& demo) {
    ImageDisplayService& service = *demo.service;
    std::string details = zanthic::ageText(service.takeShownAges()) + ", not shown " +
                          std::to_string(service.getDroppedFrames()) + ", refused " +
                          std::to_string(service.getRefusedMessages());
    if (demo.display.unpairedAfterMs > 0)
        details += ", without circles " + std::to_string(service.getShownWithoutCircles());
    return details;
}

// Prints the status lines until the stop, which 'q' or the end of the input
// requests. Without reconnect (or once it gave up) a lost connection does not
// come back: then it returns 1, so that a supervisor starts the demo again.
int runUntilStopped(Demo& demo) {
    ImageDisplayService& service = *demo.service;
    bool lost = false;
    zanthic::app::reportUntilStopped(
        demo.plan, [&] { return service.getShownFrames(); }, [&] { return shownDetails(demo); },
        [&] {
            zanthic::app::processStop().waitFor(std::chrono::milliseconds(100));
            if (lost || !zanthic::app::brokerLostForGood(demo.plan, service, *demo.commands,
                                                         /*listening=*/false))
                return;
            lost = true;
            zanthic::app::requestStop();
        });
    return lost ? 1 : 0;
}

// Stops the display worker and closes both connections, so that the broker
// ends this program's subscriptions now rather than when they expire.
void closeLinks(Demo& demo) {
    try {
        demo.metricsEndpoint.stop();
        demo.metricsEndpoint.registry().clear();
        demo.service.reset();
        demo.commands->disconnect();
    } catch (const std::exception& e) {
        zanthic::common::error("Could not close the connections", e);
    }
}

// Returns once the start-up has ended or a stop was requested; says that it
// waits for the broker once the start-up took longer than a refused login
// takes to be answered.
// The start-up wakes the wait (processStop().wake()) once startedUp is set.
void waitForStartUp(const Demo& demo, const std::atomic<bool>& startedUp) {
    zanthic::common::StopFlag& stop = zanthic::app::processStop();
    const auto startedUpNow = [&startedUp] { return startedUp.load(); };
    if (!stop.waitFor(zanthic::app::BrokerWaitTiming().firstLineAfter, startedUpNow)) return;
    std::cout << "display_demo: waiting for the broker at " << demo.broker.address
              << " (type q to quit)" << std::endl;
    stop.wait(startedUpNow);
}

// Parses and checks the flags: nothing to go on, else the exit status.
zanthic::app::ExitStatus configure(Demo& demo, int argc, char** argv) {
    zanthic::app::Options options(
        "display_demo",
        "Shows the images of vision.VideoTopic1 with the face regions of vision.FaceTopic1\n"
        "circled, in the window \"Display\", after sending START to vision.FaceCmdQueue1 and\n"
        "then vision.CamCmdQueue1 (for camera ID of --image-address vision.VideoTopic1.ID:\n"
        "vision.FaceCmdQueue1.ID and vision.CamCmdQueue1.ID). Type q (or end standard input)\n"
        "to quit.");
    demo.broker.reconnectByDefault = true;
    demo.broker.addTo(options);
    demo.frameLimit.addTo(options);
    options.addInt("status-interval", "S", "seconds between the \"shown N frames\" lines (0: none)",
                   &demo.plan.statusSeconds);
    ImageDisplayConfig& display = demo.display;
    zanthic::app::addPairingWindow(options, &display.pairingWindowFrames, &display.pairingWindowMs,
                                   &demo.pairingWindowMiB);
    options.addInt("unpaired-after-ms", "MS",
                   "show the newest image without circles once its face list has not come "
                   "within MS (detection lags or stopped); 0: only images with their lists",
                   &display.unpairedAfterMs);
    options.addInt("command-ttl", "S",
                   "seconds a START may wait for its host before the broker drops it (0: no limit)",
                   &demo.commandTtlSeconds);
    options.addString(
        "image-address", "ADDR",
        "address the images come from, to show another camera (vision.VideoTopic1.ID)",
        &display.imageAddress);
    options.addString("regions-address", "ADDR",
                      "address their face lists come from (vision.FaceTopic1.ID for camera ID)",
                      &display.regionsAddress);
    demo.plan.metrics.addTo(options);
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    using zanthic::app::Problem;
    // The first problem is said, as by every program.
    Problem problem = demo.frameLimit.apply();
    if (!problem && demo.plan.statusSeconds < 0)
        problem = Problem("--status-interval must not be negative");
    if (!problem && demo.commandTtlSeconds < 0)
        problem = Problem("--command-ttl must not be negative");
    if (!problem && display.unpairedAfterMs < 0)
        problem = Problem("--unpaired-after-ms must not be negative");
    if (!problem && (display.imageAddress.empty() || display.regionsAddress.empty()))
        problem = Problem("the image and regions addresses must not be empty");
    if (!problem)
        problem = zanthic::app::pairingWindowProblem(
            display.pairingWindowFrames, display.pairingWindowMs, demo.pairingWindowMiB);
    display.pairingWindowBytes = zanthic::app::pairingWindowBytes(demo.pairingWindowMiB);
    if (!problem) problem = demo.plan.metrics.problem();
    if (problem) return options.usageError(problem);
    if (const zanthic::app::ExitStatus end = demo.broker.resolve()) return *end;
    display.brokerAddress = demo.broker.address;
    display.connectionOptions = demo.broker.connectionOptions;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Demo demo;
    if (const zanthic::app::ExitStatus end = configure(demo, argc, argv)) return *end;
    if (const zanthic::common::Problem noWindow = zanthic::demo::windowSystemProblem()) {
        std::cerr << "display_demo: " << noWindow.message() << "; ending with status 2"
                  << std::endl;
        return 2;
    }

    // Peers' bad messages must not set the pace of the output.
    zanthic::common::limitRepeatedLines(true);
    zanthic::app::limitTimeToStop("display_demo");
    if (const zanthic::app::ExitStatus end =
            demo.plan.metrics.startIfAsked(demo.metricsEndpoint, "display_demo"))
        return *end;
    std::cout << "Starting Image Display Service." << std::endl;
    demo.commands = std::make_unique<zanthic::AQStream>(demo.broker.address.c_str(),
                                                        demo.broker.connectionOptions.c_str());
    // With reconnect on, a broker that is not there yet holds the start-up;
    // q must still end the program, so the start-up runs beside the wait.
    std::atomic<bool> startedUp{false};
    std::thread startUp([&demo, &startedUp] {
        startDisplayAndHosts(demo);
        startedUp = true;
        zanthic::app::processStop().wake();
    });
    int status = 0;
    {
        const zanthic::demo::QuitKey quitKey;
        waitForStartUp(demo, startedUp);
        if (startedUp && demo.service)
            status = runUntilStopped(demo);
        else if (startedUp && demo.loginRefused)
            status = 1;  // it will be refused again: not a wait for q
        else
            zanthic::app::waitForStopSignal();  // for 'q', also when the start failed
        // A broker that does not answer must not hold the end for long.
        zanthic::app::requestStop();
    }
    if (!startedUp) {
        // Still connecting, and a connect cannot be called off: nothing is
        // open to close, so the process ends here, with the connect pending.
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    startUp.join();
    closeLinks(demo);
    return status;
}
