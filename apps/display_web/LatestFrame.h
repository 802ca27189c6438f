#pragma once
// The newest annotated frame, JPEG-encoded once, shared by every viewer. A
// new frame replaces the old one: nothing queues behind a slow viewer, which
// simply gets whatever is newest when it is ready for more.
//
// Threads: publish from the feed's worker; waitNewer and newest from any
// number of viewer threads; close from any thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "zanthic/common/Mutex.h"

namespace zanthic {
namespace web {

struct EncodedFrame {
    uint64_t number = 0;       // 1 for the first frame published, then one more each
    std::string jpeg;          // the whole JPEG file
    size_t faces = 0;          // circles drawn on it
    int64_t creationTime = 0;  // when the camera grabbed it (epoch ms; 0: not said)
};

class LatestFrame {
  public:
    using Frame = std::shared_ptr<const EncodedFrame>;

    // Numbers the frame and makes it the newest; wakes every waiting viewer.
    void publish(EncodedFrame frame);
    // The newest frame, or null before the first one.
    Frame newest() const;
    // Waits until a frame newer than afterNumber is there (and returns it),
    // the slot is closed or timeout has passed (null then).
    Frame waitNewer(uint64_t afterNumber, std::chrono::milliseconds timeout) const;
    // Ends every wait now and later: the program is going.
    void close();
    bool closed() const;

  private:
    mutable common::Mutex mutex_;
    mutable common::CondVar changed_;
    Frame newest_ GUARDED_BY(mutex_);
    uint64_t published_ GUARDED_BY(mutex_) = 0;
    bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace web
}  // namespace zanthic
