#pragma once
// What both service hosts do once their settings are parsed: wait for START on
// the command queue (unless told to start now), run the service, act on STOP,
// PAUSE and RESUME from that queue, print a status line every few seconds, and
// stop cleanly on STOP, SIGINT or SIGTERM. With --metrics it serves the
// service's figures from the start (status 2 when it cannot listen). Under a
// systemd unit with WatchdogSec it says WATCHDOG=1 while it waits for START
// and, once running, while the service says it makes headway. It says
// READY=1 once subscribed to the command queue, or with --start-now once the
// service has started (its links attached); a status follows once it runs.
//
// Exception boundary: an exception from initializing or starting the service is
// printed with the program's name and ends the host with status 1.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zanthic/AQStream.h"
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/CommandQueue.h"
#include "zanthic/app/ExitStatus.h"
#include "zanthic/app/MetricsEndpoint.h"
#include "zanthic/app/Options.h"
#include "zanthic/app/StopSignal.h"
#include "zanthic/app/SystemdNotify.h"
#include "zanthic/common/limitedOutput.h"

namespace zanthic {
namespace app {

struct ServiceHostPlan {
    std::string program;         // "camera_host"
    std::string commandAddress;  // queue that START comes on
    bool startNow = false;
    std::string startNowReason = "--start-now";  // why it starts at once, for its log line
    int statusSeconds = 5;
    std::string countVerb;        // "published" gives "published N frames (R/s)"
    std::string initFailureHint;  // after "<program>: the ... did not initialize "
    MetricsSettings metrics;

    // Registers --command-address, --start-now, --status-interval and --metrics.
    void addTo(Options& options);
    // What is wrong with the flags above, or none.
    Problem problem() const;
};

// How a running service is doing, looked at every ~100 ms by the host.
struct HostHealth {
    bool progressing = true;         // WATCHDOG=1 may be sent
    std::string status = "running";  // the unit's status text
    std::string fatal;               // when set: said once, and the host ends with status 1
};

// Says WATCHDOG=1 while health.progressing, sends the status text when it
// changes, and ends the host (status 1 in *status) on a fatal text.
class HealthReport {
  public:
    explicit HealthReport(std::string program) : program_(program), watchdog_(program) {}
    SystemdWatchdog& watchdog() { return watchdog_; }
    // Returns false once the host is to end with status 1.
    bool look(const HostHealth& health);

  private:
    std::string program_;
    SystemdWatchdog watchdog_;
    std::string status_;
    bool fatal_ = false;
};

// The node name of a Qpid address: what stands before "; ".
std::string nodeName(const std::string& address);

// "<verb> N frames (R/s)", R over the last interval with one decimal.
std::string statusLine(const std::string& verb, uint64_t total, uint64_t sinceLast, double seconds);

// Prints the status line every plan.statusSeconds (none when 0) until a stop is requested;
// details, when given, adds ", <its text>" to each line. Between two looks
// at the clock it calls between, which waits about 100 ms (a sleep when null).
void reportUntilStopped(const ServiceHostPlan& plan, const std::function<uint64_t()>& count,
                        const std::function<std::string()>& details = nullptr,
                        const std::function<void()>& between = nullptr);

// Connects the command stream (saying so while it waits for the broker),
// subscribes to the command queue and waits for START (with --start-now it
// only subscribes, when the broker is there), telling watchdog (when given)
// that it is alive meanwhile.
// Returns nothing to go on, or the exit status to end with (0 when stopped
// before START, 1 without a broker).
ExitStatus waitForStartUnlessNow(const ServiceHostPlan& plan, const BrokerSettings& broker,
                                 AQStream& commands, std::unique_ptr<CommandQueue>& queue,
                                 SystemdWatchdog* watchdog = nullptr);

// Waits about 100 ms for a command and has service act on it; STOP ends the host.
template <class Service>
void actOnCommands(CommandQueue* queue, Service& service) {
    if (!queue) {
        processStop().waitFor(std::chrono::milliseconds(100));
        return;
    }
    const std::optional<ServiceCommand> command = queue->next(100);
    if (command && !service.command(*command)) requestStop();
}

// Says so and returns true when the service's connection (or the command
// queue's) is gone for good: without reconnect, or after reconnecting gave up.
template <class Service>
bool brokerLostForGood(const ServiceHostPlan& plan, Service& service, AQStream& commands,
                       bool listening) {
    if (service.brokerConnected() && (!listening || commands.isConnected())) return false;
    std::cerr << plan.program
              << ": the connection to the broker is lost for good (reconnect is off, or it gave "
                 "up); ending with status 1"
              << std::endl;
    return true;
}

// "<program>: the broker at ADDRESS refused user USER: <refusal>; ending with status 1".
std::string refusedLine(const std::string& program, const BrokerSettings& broker,
                        const std::string& refusal);

// Says so and returns true once the broker refused one of the service's
// links (the options of a user whose role has no right to its queues or
// topics): that comes again at every try.
template <class Service>
bool brokerRefused(const ServiceHostPlan& plan, const BrokerSettings& broker,
                   const Service& service) {
    const std::string refusal = service.brokerRefusal();
    if (refusal.empty()) return false;
    std::cerr << refusedLine(plan.program, broker, refusal) << std::endl;
    return true;
}

// What a host serves of every service: whether its connection is up, and
// how often it came back.
template <class Service>
void addConnectionSeries(metrics::MetricsRegistry& registry, const Service& service) {
    registry.addGauge("zanthic_broker_connected",
                      "1 while the connection to the broker is open, 0 from the moment it is "
                      "lost until it is open again",
                      [&service] { return service.brokerUp() ? 1.0 : 0.0; });
    registry.addCounter("zanthic_broker_reconnects_total",
                        "Times the connection to the broker came back by itself after a drop",
                        [&service] { return static_cast<double>(service.brokerReconnects()); });
}

// details, when given, adds the service's own figures to each status line;
// series, when given, adds them to the metrics; health, when given, says how
// the service is doing (otherwise it is "running" and making headway).
template <class Service, class Config>
int runServiceHost(const ServiceHostPlan& plan, const BrokerSettings& broker, Config& config,
                   uint64_t (Service::*count)() const,
                   std::function<std::string(Service&)> details = nullptr,
                   std::function<void(metrics::MetricsRegistry&, Service&)> series = nullptr,
                   std::function<HostHealth(Service&)> health = nullptr) {
    // Peers' bad messages must not set the pace of the host's output.
    common::limitRepeatedLines(true);
    limitTimeToStop(plan.program);
    MetricsEndpoint metricsEndpoint(plan.program);
    if (const ExitStatus end = plan.metrics.startIfAsked(metricsEndpoint, plan.program))
        return *end;
    AQStream commands(broker.address.c_str(), broker.connectionOptions.c_str());
    std::unique_ptr<CommandQueue> queue;
    HealthReport healthReport(plan.program);
    if (const ExitStatus end =
            waitForStartUnlessNow(plan, broker, commands, queue, &healthReport.watchdog()))
        return *end;
    int status = 0;
    try {
        Service service;
        SeriesScope seriesScope(metricsEndpoint.registry());
        if (!service.initialize(&config)) {
            std::cerr << plan.program << ": the service did not initialize ("
                      << plan.initFailureHint << ")" << std::endl;
            commands.disconnect();
            return 1;
        }
        addConnectionSeries(metricsEndpoint.registry(), service);
        if (series) series(metricsEndpoint.registry(), service);
        if (plan.startNow)
            service.start("starting without waiting for START (" + plan.startNowReason + ")");
        else
            service.start();
        // Its links are attached now: a host started at once is ready.
        if (plan.startNow) notifySystemdReady(plan.program, "running, started at once");
        std::function<std::string()> serviceDetails;
        if (details) serviceDetails = [&] { return details(service); };
        bool lost = false;
        reportUntilStopped(
            plan, [&] { return (service.*count)(); }, serviceDetails,
            [&] {
                noteBrokerUp(service.brokerUp());
                actOnCommands(queue.get(), service);
                if (!lost && brokerRefused(plan, broker, service)) {
                    lost = true;
                    requestStop();
                }
                if (!lost && brokerLostForGood(plan, service, commands, queue != nullptr)) {
                    lost = true;
                    requestStop();
                }
                if (!lost && !healthReport.look(health ? health(service) : HostHealth())) {
                    lost = true;
                    requestStop();
                }
            });
        if (lost) status = 1;
        std::cout << plan.program << ": stopping after " << (service.*count)() << " frames"
                  << std::endl;
        service.stop();
    } catch (const std::exception& e) {
        std::cerr << plan.program << ": " << e.what() << std::endl;
        status = 1;
    }
    queue.reset();
    commands.disconnect();
    return status;
}

}  // namespace app
}  // namespace zanthic
