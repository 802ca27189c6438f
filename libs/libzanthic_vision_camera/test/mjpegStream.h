#pragma once
// A real MJPEG-over-HTTP stream for the camera tests: Debian's ffmpeg serves
// a video file, looped at its own rate, to one client on a port of loopback.
// Stopping it and starting it again on the same port is a stream that drops
// and comes back.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "zanthic/testing/ProgramRun.h"

namespace zanthic {
namespace testing {

// A port of loopback that nothing listened on a moment ago.
inline int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

class MjpegStream {
  public:
    static constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
    static bool available() { return access(kFfmpeg, X_OK) == 0; }

    explicit MjpegStream(std::string video, int port = freeLoopbackPort())
        : video_(std::move(video)), port_(port) {}

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cam"; }

    // Starts the server and waits (up to 10 s) until it listens: it serves
    // one client only, so it is watched in /proc rather than connected to.
    bool start() {
        run_.reset(
            new ProgramRun(kFfmpeg, {"-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1",
                                     "-i", video_, "-f", "mpjpeg", "-listen", "1", url()}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!listening()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void stop() {
        if (run_) run_->stop(SIGKILL, 5000);
        run_.reset();
    }

    // Whether a socket listens on the port (state 0A in /proc/net/tcp).
    bool listening() const {
        std::ifstream table("/proc/net/tcp");
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, ":%04X", port_);
        std::string line;
        while (std::getline(table, line)) {
            const auto local = line.find(':', line.find(':') + 1);
            if (local == std::string::npos) continue;
            if (line.compare(local, 5, wanted) == 0 && line.find(" 0A ") != std::string::npos)
                return true;
        }
        return false;
    }

  private:
    std::string video_;
    int port_;
    std::unique_ptr<ProgramRun> run_;
};

}  // namespace testing
}  // namespace zanthic
