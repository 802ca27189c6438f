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
        common::MutexLock lock(mutex_);
        quit_ = true;
        draining_ = false;
    }
    changed_.notifyAll();
    thread_.join();
}

void BackgroundDrain::begin() {
    {
        common::MutexLock lock(mutex_);
        draining_ = true;
    }
    changed_.notifyAll();
}

void BackgroundDrain::end() {
    common::MutexLock lock(mutex_);
    draining_ = false;
    while (inFetch_) changed_.wait(mutex_);
}

void BackgroundDrain::run() {
    for (;;) {
        {
            common::MutexLock lock(mutex_);
            while (!quit_ && !draining_) changed_.wait(mutex_);
            if (quit_) return;
            inFetch_ = true;
        }
        // The fetch and take run unlocked: begin and end stay free meanwhile.
        const bool ok = takeOne();
        {
            common::MutexLock lock(mutex_);
            inFetch_ = false;
            // After an error the owner's own fetch reports it; polling on here
            // would only repeat it.
            if (!ok) draining_ = false;
        }
        changed_.notifyAll();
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
