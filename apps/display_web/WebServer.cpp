#include "WebServer.h"

#include <sys/socket.h>

#include <httplib.h>

#include <iostream>
#include <utility>

#include "Page.h"
#include "zanthic/app/GuardedHttpServer.h"
#include "zanthic/app/HttpListen.h"

namespace zanthic {
namespace web {
namespace {

// Threads for the page and the figures, beside the streams'.
constexpr int kPageThreads = 8;
// How often a stream that waits for a picture looks whether its viewer is still there.
constexpr std::chrono::milliseconds kViewerCheck{250};
constexpr char kBoundary[] = "zanthicframe";

const char* const kUnauthorized =
    "401 Unauthorized: display_web wants its access token, in the header "
    "\"Authorization: Bearer TOKEN\" or as ?token=TOKEN\n";

// One part of the MJPEG stream: its header, the JPEG, the line end.
bool sendPart(httplib::DataSink& sink, const EncodedFrame& frame) {
    const std::string header =
        std::string("--") + kBoundary +
        "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(frame.jpeg.size()) +
        "\r\nX-Picture-Number: " + std::to_string(frame.number) + "\r\n\r\n";
    return sink.write(header.data(), header.size()) &&
           sink.write(frame.jpeg.data(), frame.jpeg.size()) && sink.write("\r\n", 2);
}

void noStore(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
}

app::HttpLimits limits(const WebServerConfig& config) {
    app::HttpLimits limits = config.limits;
    limits.handlerThreads = static_cast<size_t>(config.maxViewers) + kPageThreads;
    limits.writeTimeout = config.viewerTimeout;
    return limits;
}

}  // namespace

WebServer::WebServer(WebServerConfig config, LatestFrame& slot, Figures figures)
    : config_(std::move(config)),
      slot_(slot),
      figures_(std::move(figures)),
      server_(std::make_unique<app::GuardedHttpServer>(limits(config_))) {
    // Accepted connections inherit the listening socket's send buffer.
    server_->set_socket_options([bytes = config_.sendBufferBytes](socket_t sock) {
        app::setListenSocketOptions(sock);
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    });
    route();
}

WebServer::~WebServer() = default;

bool WebServer::admitted(const std::string& authorization,
                         const std::string& tokenParameter) const {
    return config_.token.admits(authorization, tokenParameter);
}

void WebServer::route() {
    // The token is checked before any route, so that every path, known or
    // not, answers 401 without it.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (admitted(req.get_header_value("Authorization"), req.get_param_value("token")))
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer realm=\"display_web\"");
        noStore(res);
        res.set_content(kUnauthorized, "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    server_->Get("/", [](const httplib::Request&, httplib::Response& res) {
        noStore(res);
        res.set_content(pageHtml(), "text/html; charset=utf-8");
    });
    server_->Get("/status.json", [this](const httplib::Request&, httplib::Response& res) {
        StatusFigures figures = figures_();
        figures.viewers = viewers_;
        noStore(res);
        res.set_content(statusJson(figures), "application/json");
    });
    server_->Get("/stream.mjpg", [this](const httplib::Request& req, httplib::Response& res) {
        if (viewers_.fetch_add(1) >= static_cast<uint64_t>(config_.maxViewers)) {
            --viewers_;
            res.status = 503;
            res.set_content("503: display_web has its " + std::to_string(config_.maxViewers) +
                                " viewers already (--max-viewers); try again later\n",
                            "text/plain");
            return;
        }
        std::cout << "display_web: a viewer at " << req.remote_addr << " watches (" << viewers_
                  << " now)" << std::endl;
        noStore(res);
        uint64_t sent = 0;
        auto lastSent = std::chrono::steady_clock::now();
        res.set_chunked_content_provider(
            std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
            [this, sent, lastSent](size_t, httplib::DataSink& sink) mutable {
                // Waits until the connection takes bytes again (little is
                // queued, so the picture chosen next is the newest), and
                // finds a viewer that has left, also while no picture comes.
                if (!sink.is_writable()) return false;
                LatestFrame::Frame frame = slot_.waitNewer(sent, kViewerCheck);
                if (slot_.closed()) return false;
                const auto now = std::chrono::steady_clock::now();
                if (!frame && now - lastSent >= config_.resendInterval) frame = slot_.newest();
                if (!frame) return true;  // nothing new: look again
                sent = frame->number;
                lastSent = now;
                return sendPart(sink, *frame);
            },
            [this, remote = req.remote_addr](bool) {
                const uint64_t left = --viewers_;
                std::cout << "display_web: the viewer at " << remote << " left (" << left << " now)"
                          << std::endl;
            });
    });
}

common::Problem WebServer::bind() {
    return app::bindHttpServer(*server_, config_.listen, port_);
}

void WebServer::serve() {
    server_->serve();
}

void WebServer::stop() {
    server_->stop();
}

}  // namespace web
}  // namespace zanthic
