#pragma once
// Receivers on several addresses of one stream, read as one sequence of
// messages, each with the address it came on. A topic address gives each
// receiver a subscription of its own, which the broker bounds: a reader that
// falls behind loses the oldest messages of its own copy and slows nobody.
//
// Threads: the stream's thread only.
// Exception boundary: the constructor and next() pass on
// qpid::messaging::MessagingException (a refused address, a lost broker).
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
    Subscriptions(AQStream& stream, const std::vector<std::string>& addresses);
    ~Subscriptions();

    // Waits up to timeout for a message on any address; false when none came.
    // index is the position of its address in the constructor's list.
    bool next(qpid::messaging::Message& message, size_t& index, qpid::messaging::Duration timeout);
    // Accepts everything taken so far, so the receivers' windows open again.
    void acknowledge();
    void close();

  private:
    std::vector<std::unique_ptr<AQReceiver>> receivers_;
    std::vector<std::string> names_;
};

}  // namespace tools
}  // namespace zanthic
