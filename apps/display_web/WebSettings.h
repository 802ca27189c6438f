#pragma once
// display_web's command line: the broker settings, the frame limit and
// pairing window every display has, the topics, and the web side's own
// flags (where to listen, the token, the viewers' and the clients' limits).
#include <cstdint>
#include <string>

#include "WebFeedService.h"
#include "WebServer.h"
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/FrameLimit.h"
#include "zanthic/app/HttpLimitSettings.h"
#include "zanthic/app/Options.h"
#include "zanthic/topology.h"

namespace zanthic {
namespace web {

struct WebSettings {
    app::BrokerSettings broker;
    app::FrameLimit frameLimit;
    WebFeedConfig feed;
    std::string sourceId = topology::kDefaultSourceId;  // whose topics to read
    std::string listen = "127.0.0.1:8080";
    std::string tokenFile;
    int statusSeconds = 5;
    // --send-start: START to the camera's hosts, as display_demo sends it.
    bool sendStart = false;
    int commandTtlSeconds = 60;
    int maxViewers = 32;
    int viewerTimeoutSeconds = 60;
    int viewerBufferKiB = 256;
    int32_t pairingWindowMiB;  // --pairing-window-mb, into feed.pairingWindowBytes
    // --http-header-timeout, ...: what one client may hold of the server.
    app::HttpLimitSettings httpLimits{"http", app::HttpLimits()};

    WebSettings();
    void addTo(app::Options& options);
    // After the parse: what is wrong with the flags (one problem), or none.
    // When fine, applies the frame limit and fills in the camera's topics
    // where no address was given.
    app::Problem problem();
    // The server's configuration; the token is read from tokenFile, and the
    // problem says why when it cannot be.
    app::Problem serverConfig(WebServerConfig& config) const;
};

}  // namespace web
}  // namespace zanthic
