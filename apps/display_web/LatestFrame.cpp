#include "LatestFrame.h"

#include <utility>

namespace zanthic {
namespace web {

void LatestFrame::publish(EncodedFrame frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame.number = ++published_;
        newest_ = std::make_shared<const EncodedFrame>(std::move(frame));
    }
    changed_.notify_all();
}

LatestFrame::Frame LatestFrame::newest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return newest_;
}

LatestFrame::Frame LatestFrame::waitNewer(uint64_t afterNumber,
                                          std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool newer = changed_.wait_for(
        lock, timeout, [&] { return closed_ || (newest_ && newest_->number > afterNumber); });
    if (!newer || closed_) return nullptr;
    return newest_;
}

void LatestFrame::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool LatestFrame::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace web
}  // namespace zanthic
