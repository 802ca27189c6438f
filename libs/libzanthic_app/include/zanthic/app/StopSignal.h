#pragma once
// SIGINT and SIGTERM set one flag that the programs look at, so they stop
// cleanly; the waits on processStop() end at once when it is set.
//
// Threads: any thread may ask and wait; the signals' handler only posts to a
// thread of its own (installStopSignals starts it), which sets the flag.
#include <atomic>
#include <chrono>
#include <string>

#include "zanthic/common/StopFlag.h"

namespace zanthic {
namespace app {

void installStopSignals();
bool stopRequested();
void requestStop();
// Sleeps until a stop is requested.
void waitForStopSignal();
// The process's stop, for waits that end at it: processStop().waitFor(time)
// sleeps for time unless a stop comes first.
common::StopFlag& processStop();

// From the moment a stop is requested the program has limit to end by
// itself: a broker that does not answer (frozen, gone) must not hold a close,
// send or connect for longer. Then the process ends at once with status 0,
// saying so; what it could not close, the broker drops. A stop while the
// program waits for a broker it never reached ends it at once (status 0),
// saying that instead: there is nothing to close.
void limitTimeToStop(const std::string& program,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(2500));

// What the stop's line says about the broker (see BrokerWait.h): the
// program waits for a first connection to address, reached it, or the wait
// ended without it.
void noteWaitingForBroker(const std::string& address);
void noteBrokerReached();
void noteBrokerWaitOver();
// Whether the connection is open now, as the program last looked: a stop
// that finds it lost says so rather than that the broker did not let go.
void noteBrokerUp(bool up);

}  // namespace app
}  // namespace zanthic
