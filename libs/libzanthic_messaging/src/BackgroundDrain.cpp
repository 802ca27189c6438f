#include "zanthic/BackgroundDrain.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "qpid/messaging/Duration.h"

namespace zanthic {

BackgroundDrain::BackgroundDrain(AQReceiver& from, Take take)
    : from_(from), take_(std::move(take)), thread_([this] { run(); }) {}

BackgroundDrain::~BackgroundDrain() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        draining_ = false;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundDrain::begin() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        draining_ = true;
    }
    changed_.notify_all();
}

void BackgroundDrain::end() {
    std::unique_lock<std::mutex> lock(mutex_);
    draining_ = false;
    changed_.wait(lock, [this] { return !inFetch_; });
}

void BackgroundDrain::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || draining_; });
        if (quit_) return;
        inFetch_ = true;
        lock.unlock();
        const bool ok = takeOne();
        lock.lock();
        inFetch_ = false;
        // After an error the owner's own fetch reports it; polling on here
        // would only repeat it.
        if (!ok) draining_ = false;
        changed_.notify_all();
    }
}

bool BackgroundDrain::takeOne() {
    qpid::messaging::Message message;
    try {
        if (!from_.receiver.fetch(message,
                                  qpid::messaging::Duration(static_cast<uint64_t>(kPoll.count()))))
            return true;
        from_.session->acknowledge(message, false);
    } catch (const std::exception&) {
        return false;
    }
    take_(message);  // within inFetch_: end() waits for it
    return true;
}

BackgroundDrain::During::During(BackgroundDrain* drain) : drain_(drain) {
    if (drain_) drain_->begin();
}

BackgroundDrain::During::~During() {
    if (drain_) drain_->end();
}

}  // namespace zanthic
