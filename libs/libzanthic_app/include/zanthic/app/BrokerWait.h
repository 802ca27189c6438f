#pragma once
// Says what a program waits for while its first connection to the broker is
// not there yet: with reconnect on, a connect holds until the broker comes.
//
// Threads: waitingForBroker runs attempt on the calling thread; its line is
// written by a thread of its own, which ends before it returns.
#include <chrono>
#include <functional>
#include <string>

namespace zanthic {
namespace app {

struct BrokerWaitTiming {
    // A broker that is there answers well within this: after it, say we wait.
    // RabbitMQ holds its answer to a refused login for 3 s, so a shorter
    // wait would call a wrong login a missing broker before the refusal comes.
    std::chrono::milliseconds firstLineAfter{3500};
    std::chrono::milliseconds repeatEvery{10000};
};

// Runs attempt (a connect), printing "<program>: waiting for the broker at
// ADDRESS" once attempt has not returned within timing.firstLineAfter, then
// again at most every timing.repeatEvery until it returns. Meanwhile a stop
// says it came while waiting (see StopSignal.h); once attempt returns true,
// the broker counts as reached. Returns what attempt returned; its
// exceptions go through.
bool waitingForBroker(const std::string& program, const std::string& address,
                      const std::function<bool()>& attempt, BrokerWaitTiming timing = {});

}  // namespace app
}  // namespace zanthic
