#pragma once
// A TCP forwarder on 127.0.0.1 in front of the real broker, whose connections
// the test can cut to see what a client does when its broker goes away. It
// keeps what each client sent, so a test can see the order of its frames.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zanthic/common/Mutex.h"

namespace zanthic {
namespace displaytest {

class CuttableLink {
  public:
    explicit CuttableLink(const std::string& brokerAddress);  // host:port
    ~CuttableLink();
    CuttableLink(const CuttableLink&) = delete;
    CuttableLink& operator=(const CuttableLink&) = delete;

    std::string address() const;  // 127.0.0.1:port to connect to instead
    // Closes every forwarded connection and stops accepting new ones.
    void cut();
    // Cuts a connection as soon as its client has sent this text.
    void cutConnectionsThatSend(const std::string& text);
    // The bytes each client connection has sent so far, one entry a connection.
    std::vector<std::string> sentByClients();

  private:
    void acceptLoop();
    void forward(int client, size_t index);

    std::string host_;
    std::string port_;
    int listener_ = -1;
    int listenPort_ = 0;
    std::atomic<bool> cut_{false};
    common::Mutex mutex_;
    std::vector<int> sockets_ GUARDED_BY(mutex_);
    std::vector<std::string> sent_ GUARDED_BY(mutex_);
    std::string cutTrigger_ GUARDED_BY(mutex_);
    std::vector<std::thread> threads_ GUARDED_BY(mutex_);
    std::thread acceptor_;
};

}  // namespace displaytest
}  // namespace zanthic
