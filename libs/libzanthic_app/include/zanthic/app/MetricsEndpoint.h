#pragma once
// A program's metrics on HTTP: --metrics [HOST:]PORT serves its registry in
// the Prometheus text format at /metrics (GuardedHttpServer.h: slow or
// oversized requests cannot hold up a scrape). Off by default; a
// bare port binds 127.0.0.1. There is no authentication: the figures carry
// no secret, and only --metrics HOST:PORT reaches beyond this machine.
//
// The limits a client meets are flags (--metrics-header-timeout, ...;
// HttpLimitSettings.h). Threads: the server has threads of its own (one for
// waiting connections, two for requests), and renders the registry
// on them; the services' workers only ever touch the atomics it reads.
// Exception boundary: httplib turns what a render throws into a 500.
#include <memory>
#include <string>
#include <thread>

#include "zanthic/app/ExitStatus.h"
#include "zanthic/app/HttpLimitSettings.h"
#include "zanthic/app/HttpLimits.h"
#include "zanthic/app/ListenAddress.h"
#include "zanthic/app/Options.h"
#include "zanthic/metrics/MetricsRegistry.h"

namespace zanthic {
namespace app {

class GuardedHttpServer;

class MetricsEndpoint {
  public:
    // Every series carries program="<program>".
    explicit MetricsEndpoint(const std::string& program);
    // Stops serving.
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    metrics::MetricsRegistry& registry() { return registry_; }

    // The limits a scrape server keeps by default (HttpLimits.h).
    static HttpLimits scrapeLimits();

    // Binds at and serves on threads of its own, within limits (by default
    // scrapeLimits()); the reason when it cannot bind.
    Problem start(const ListenAddress& at);
    Problem start(const ListenAddress& at, const HttpLimits& limits);
    // The port bound (the one the system chose for port 0), or 0 before start.
    int port() const { return port_; }
    void stop();

  private:
    metrics::MetricsRegistry registry_;
    std::unique_ptr<GuardedHttpServer> server_;
    std::thread serving_;
    int port_ = 0;
};

// Forgets the registry's series when it goes: made after what they read, it
// goes before that does.
class SeriesScope {
  public:
    explicit SeriesScope(metrics::MetricsRegistry& registry) : registry_(registry) {}
    ~SeriesScope() { registry_.clear(); }
    SeriesScope(const SeriesScope&) = delete;
    SeriesScope& operator=(const SeriesScope&) = delete;

  private:
    metrics::MetricsRegistry& registry_;
};

// The --metrics flag of a program, and the --metrics-* limits of its server.
struct MetricsSettings {
    std::string listen;  // empty: no metrics
    HttpLimitSettings limits{"metrics", MetricsEndpoint::scrapeLimits()};

    void addTo(Options& options);
    // What is wrong with --metrics or its limits, or none.
    Problem problem() const;
    // With --metrics, starts endpoint and says where it serves. Returns nothing
    // to go on, or 2 after saying why it cannot listen.
    ExitStatus startIfAsked(MetricsEndpoint& endpoint, const std::string& program) const;
};

}  // namespace app
}  // namespace zanthic
