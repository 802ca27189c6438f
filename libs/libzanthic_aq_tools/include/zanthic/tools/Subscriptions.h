#pragma once
// Receivers on several addresses of one stream, read as one sequence of
// messages, each with the address it came on. A topic address gives each
// receiver a subscription of its own, which the broker bounds: a reader that
// falls behind loses the oldest messages of its own copy and slows nobody.
//
// Threads: the stream's thread only.
// Exception boundary: the constructor and next() pass on
// qpid::messaging::MessagingException (a refused address, a lost broker).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qpid/messaging/Duration.h"
#include "qpid/messaging/Message.h"
#include "zanthic/AQStream.h"

namespace zanthic {
namespace tools {

class Subscriptions {
  public:
    // capacity: messages each receiver fetches ahead (0: the layer's default).
    Subscriptions(AQStream& stream, const std::vector<std::string>& addresses,
                  uint32_t capacity = 0);
    ~Subscriptions();

    // Waits up to timeout for a message on any address; false when none came.
    // index is the position of its address in the constructor's list.
    bool next(qpid::messaging::Message& message, size_t& index, qpid::messaging::Duration timeout);
    // Accepts everything taken so far, so the receivers' windows open again.
    void acknowledge();
    // The receiver of the index-th address, to take from it alone.
    AQReceiver& receiver(size_t index) { return *receivers_.at(index); }
    // Lets go of the receivers; their links end when the stream disconnects.
    void close();

  private:
    std::vector<std::unique_ptr<AQReceiver>> receivers_;
    std::vector<std::string> names_;
};

// The addresses' node names, separated by spaces, for the programs' lines.
std::string nodeNames(const std::vector<std::string>& addresses);

}  // namespace tools
}  // namespace zanthic
