/*
 * Holds one shared frame under a mutex: publish swaps it and wakes the waiters, who keep their own
 * reference, so a replaced frame lives until its last reader drops it.
 */
#include "LatestFrame.h"

#include <utility>

namespace zanthic {
namespace web {

void LatestFrame::publish(EncodedFrame frame) {
    {
        common::MutexLock lock(mutex_);
        frame.number = ++published_;
        newest_ = std::make_shared<const EncodedFrame>(std::move(frame));
    }
    changed_.notifyAll();
}

LatestFrame::Frame LatestFrame::newest() const {
    common::MutexLock lock(mutex_);
    return newest_;
}

LatestFrame::Frame LatestFrame::waitNewer(uint64_t afterNumber,
                                          std::chrono::milliseconds timeout) const {
    // Fixed once, so wake-ups that bring no newer frame don't lengthen the wait.
    const auto deadline = common::CondVar::Clock::now() + timeout;
    common::MutexLock lock(mutex_);
    while (!closed_ && !(newest_ && newest_->number > afterNumber))
        if (!changed_.waitUntil(mutex_, deadline)) break;
    // Checked again after the loop, since a time-out can coincide with a publish; closing wins
    // even over a newer frame.
    if (closed_ || !(newest_ && newest_->number > afterNumber)) return nullptr;
    return newest_;
}

void LatestFrame::close() {
    {
        common::MutexLock lock(mutex_);
        closed_ = true;
    }
    changed_.notifyAll();
}

bool LatestFrame::closed() const {
    common::MutexLock lock(mutex_);
    return closed_;
}

}  // namespace web
}  // namespace zanthic
