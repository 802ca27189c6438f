#pragma once
// httplib's Stream over one accepted connection whose head has already been
// read (by the GuardedHttpServer's waiting thread): reads come from those
// bytes first, then from the socket until a deadline; writes wait for room
// and give up after a time without progress. is_writable also says false
// once the peer has closed or half-closed, so that a stream that only waits
// for its next part finds a viewer that has left.
//
// Threads: used by one handler thread at a time.
#include <httplib.h>

#include <chrono>
#include <string>

namespace zanthic {
namespace app {

class ConnectionStream : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    // input holds what was read and not yet used, from consumed on; both
    // are advanced as httplib reads. Reads past input must end by readDeadline.
    ConnectionStream(int fd, std::string& input, size_t& consumed, Clock::time_point readDeadline,
                     std::chrono::milliseconds writeTimeout);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

  private:
    // Waits until the socket has one of events (or the peer went); the
    // events that came, 0 on time-out.
    short waitFor(short events, int timeoutMs) const;

    int fd_;
    std::string& input_;
    size_t& consumed_;
    Clock::time_point readDeadline_;
    std::chrono::milliseconds writeTimeout_;
};

}  // namespace app
}  // namespace zanthic
