#pragma once
// A TCP forwarder on 127.0.0.1 in front of the real broker that a test can
// stall: it then reads and forwards nothing more and takes no new connection,
// as a peer cut off by a partition, while its sockets stay open. Its receive
// buffers are small, so a client's output backs up in the client soon.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zanthic/common/Mutex.h"

namespace qpid_test {

class StallingLink {
  public:
    explicit StallingLink(const std::string& brokerAddress);  // host:port
    ~StallingLink();
    StallingLink(const StallingLink&) = delete;
    StallingLink& operator=(const StallingLink&) = delete;

    std::string address() const;  // 127.0.0.1:port to connect to instead
    bool listening() const { return listenPort_ != 0; }
    void stall();

  private:
    void acceptLoop();
    void forward(int client);

    std::string host_;
    std::string port_;
    int listener_ = -1;
    int listenPort_ = 0;
    std::atomic<bool> stalled_{false};
    std::atomic<bool> ending_{false};
    zanthic::common::Mutex mutex_;
    std::vector<int> sockets_ GUARDED_BY(mutex_);
    std::vector<std::thread> threads_ GUARDED_BY(mutex_);
    std::thread acceptor_;
};

}  // namespace qpid_test
