#pragma once
// display_web's HTTP side (cpp-httplib, within app::GuardedHttpServer's limits):
//   /             the page (Page.h)
//   /stream.mjpg  the pictures as MJPEG (multipart/x-mixed-replace, each
//                 part with its X-Picture-Number), each viewer always sent
//                 the newest one: the next picture is chosen only once the
//                 connection takes bytes again, so a slow viewer has at most
//                 the one being sent ahead of the newest; a viewer that goes
//                 away frees its place within a fraction of a second, also
//                 while no picture comes
//   /status.json  the figures (StatusFigures.h)
// When a token is required, every path answers 401 without it.
//
// Threads: app::GuardedHttpServer's: one thread holds the connections that
// wait for a request's head or idle between requests; only complete requests
// reach the handler threads. A stream holds its handler thread while it is
// watched, so there are maxViewers handler threads more than the page and the
// figures need. figures is called on the handler threads.
// Exception boundary: httplib turns what a handler throws into a 500.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "AccessToken.h"
#include "LatestFrame.h"
#include "StatusFigures.h"
#include "zanthic/app/HttpLimits.h"
#include "zanthic/app/ListenAddress.h"
#include "zanthic/common/Problem.h"

namespace zanthic {
namespace app {
class GuardedHttpServer;
}
namespace web {

struct WebServerConfig {
    app::ListenAddress listen;
    AccessToken token;
    int maxViewers = 32;
    // A viewer that takes no bytes for this long is let go.
    std::chrono::seconds viewerTimeout{60};
    // The kernel's send buffer of each connection: what a stalled viewer
    // still gets of old pictures before the newest once it reads again.
    int sendBufferBytes = 256 * 1024;
    // Without a new picture, the newest is sent again this often: a viewer
    // that went away is found, and proxies see a live stream.
    std::chrono::milliseconds resendInterval{5000};
    // Heads, waiting connections, idle keep-alive (HttpLimits.h); the
    // handler threads and the write time-out follow from the two above.
    app::HttpLimits limits;
};

class WebServer {
  public:
    using Figures = std::function<StatusFigures()>;

    WebServer(WebServerConfig config, LatestFrame& slot, Figures figures);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the listening socket; false (with the reason in problem) when it cannot.
    common::Problem bind();
    // The port bound (the one the system chose for port 0).
    int port() const { return port_; }
    // Serves until stop(); call after bind.
    void serve();
    // Ends serve(); streams end as soon as their threads see the slot closed.
    void stop();
    uint64_t viewers() const { return viewers_; }

  private:
    void route();
    bool admitted(const std::string& authorization, const std::string& tokenParameter) const;

    WebServerConfig config_;
    LatestFrame& slot_;
    Figures figures_;
    std::unique_ptr<app::GuardedHttpServer> server_;
    int port_ = 0;
    std::atomic<uint64_t> viewers_{0};
};

}  // namespace web
}  // namespace zanthic
