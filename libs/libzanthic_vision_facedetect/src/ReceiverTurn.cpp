/*
 * Gives the turn to one thread at a time: take returns true to the holder, while others wait up to
 * wait_, get false and must ask again.
 */
#include "zanthic/vision/ReceiverTurn.h"

namespace zanthic {

bool ReceiverTurn::take() {
    common::MutexLock lock(mutex);
    if (!taken_) {
        taken_ = true;
        return true;
    }
    changed_.waitUntil(mutex, common::CondVar::Clock::now() + wait_);
    return false;
}

void ReceiverTurn::release() {
    common::MutexLock lock(mutex);
    taken_ = false;
    changed_.notifyAll();
}

void ReceiverTurn::wake() {
    common::MutexLock lock(mutex);
    changed_.notifyAll();
}

}  // namespace zanthic
