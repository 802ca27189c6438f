#pragma once
// Lets one of several workers at a time use a receiver; the others wait a
// while for a change (a frame taken in, the receiver freed) and look again.
//
// Threads: any.
#include <chrono>

#include "zanthic/common/Mutex.h"

namespace zanthic {

class ReceiverTurn {
  public:
    explicit ReceiverTurn(std::chrono::milliseconds wait) : wait_(wait) {}

    // True when the caller may use the receiver now, until its release();
    // otherwise waits up to the wait given for a change and returns false.
    bool take();
    void release();
    // Wakes every waiting worker.
    void wake();

    // Also guards what the workers keep beside the receiver.
    common::Mutex mutex;

  private:
    const std::chrono::milliseconds wait_;
    common::CondVar changed_;
    bool taken_ GUARDED_BY(mutex) = false;
};

// Releases a turn when the scope ends, however it ends.
class ReceiverTurnHeld {
  public:
    explicit ReceiverTurnHeld(ReceiverTurn& turn) : turn_(turn) {}
    ~ReceiverTurnHeld() { turn_.release(); }
    ReceiverTurnHeld(const ReceiverTurnHeld&) = delete;
    ReceiverTurnHeld& operator=(const ReceiverTurnHeld&) = delete;

  private:
    ReceiverTurn& turn_;
};

}  // namespace zanthic
