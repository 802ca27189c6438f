#include "WebServer.h"

#include <sys/socket.h>

#include <httplib.h>

#include <iostream>
#include <utility>

#include "Page.h"
#include "zanthic/app/HttpListen.h"

namespace zanthic {
namespace web {
namespace {

// Threads for the page and the figures, beside the streams'.
constexpr int kPageThreads = 8;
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

}  // namespace

WebServer::WebServer(WebServerConfig config, LatestFrame& slot, Figures figures)
    : config_(std::move(config)),
      slot_(slot),
      figures_(std::move(figures)),
      server_(std::make_unique<httplib::Server>()) {
    const size_t threads = static_cast<size_t>(config_.maxViewers) + kPageThreads;
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_write_timeout(config_.viewerTimeout);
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
        res.set_chunked_content_provider(
            std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
            [this, sent](size_t, httplib::DataSink& sink) mutable {
                LatestFrame::Frame frame = slot_.waitNewer(sent, config_.resendInterval);
                if (slot_.closed()) return false;
                if (!frame) frame = slot_.newest();
                if (!frame) return true;  // no picture yet: wait again
                sent = frame->number;
                return sendPart(sink, *frame);
            },
            [this, remote = req.remote_addr](bool) {
                const uint64_t left = --viewers_;
                std::cout << "display_web: the viewer at " << remote << " left (" << left << " now)"
                          << std::endl;
            });
    });
}

bool WebServer::bind(std::string& problem) {
    port_ = app::bindHttpServer(*server_, config_.listen, problem);
    return port_ > 0;
}

void WebServer::serve() {
    server_->listen_after_bind();
}

void WebServer::stop() {
    server_->stop();
}

}  // namespace web
}  // namespace zanthic
