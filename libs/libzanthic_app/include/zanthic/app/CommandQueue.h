#pragma once
// A host's command queue: START, STOP, PAUSE and RESUME for its service.
//
// Threads: one thread at a time (the host's main thread).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zanthic/AQStream.h"
#include "zanthic/records.h"

namespace zanthic {
namespace app {

class CommandQueue {
  public:
    // Subscribes to address on stream (connected).
    CommandQueue(AQStream& stream, const std::string& address);

    // Prints "waiting for START on NAME", then takes commands until START
    // comes (true) or a stop is requested (false). Other commands and bodies
    // that do not decode are reported in one line and ignored. eachTurn, when
    // given, runs between two looks at the queue (about every 200 ms).
    bool waitForStart(const std::function<void()>& eachTurn = nullptr);

    // The next command, if one comes within timeoutMs; prints "received X".
    // Bodies that do not decode are reported and skipped; broker errors are
    // reported once and give nothing (the caller keeps polling).
    std::optional<ServiceCommand> next(int timeoutMs);

  private:
    std::string name_;
    std::unique_ptr<AQReceiver> receiver_;
    bool reportedError_ = false;
};

// "START", "STOP", "PAUSE", "RESUME", or the number of an unknown command.
std::string commandName(ServiceCommand command);

}  // namespace app
}  // namespace zanthic
