#pragma once
// Keeps taking what arrives for a receiver, on a thread of its own, while its
// owner is busy with something else (a reader that skips stale messages, while
// it works on the newest). Without it the messages that arrive meanwhile pile
// up on the broker, and a reader whose work takes long falls behind by the
// rate times the work's time.
//
// Between begin() and end() each arrived message is taken, acknowledged at
// once and handed to take, which keeps what it wants of it (the newest of
// each camera, say): memory stays within the window and what take keeps.
//
// Threads: begin and end on the owner's thread, which must not use the
// receiver, nor what take fills, between them; the receiver's stream may be
// used otherwise (the messaging layer guards its connection with one lock).
// take runs on the drain's thread, and end() returns only after its last call.
// The destructor ends the thread and joins it.
// Exception boundary: a broker error ends the taking until the next begin();
// the owner's next fetch meets the error and reports it.
#include <chrono>
#include <functional>
#include <thread>

#include "qpid/messaging/Message.h"
#include "zanthic/AQStream.h"
#include "zanthic/common/Mutex.h"

namespace zanthic {

class BackgroundDrain {
  public:
    // How long one fetch of the drain waits: end() waits out at most that.
    static constexpr std::chrono::milliseconds kPoll{5};

    using Take = std::function<void(qpid::messaging::Message& message)>;

    BackgroundDrain(AQReceiver& from, Take take);
    ~BackgroundDrain();
    BackgroundDrain(const BackgroundDrain&) = delete;
    BackgroundDrain& operator=(const BackgroundDrain&) = delete;

    void begin();
    // Stops the taking and waits until the thread has left the receiver and take.
    void end();

    // begin() for as long as it lives, then end() (an owner without a drain
    // passes null: nothing happens).
    class During {
      public:
        explicit During(BackgroundDrain* drain);
        ~During();
        During(const During&) = delete;
        During& operator=(const During&) = delete;

      private:
        BackgroundDrain* drain_;
    };

  private:
    void run() LOCKS_EXCLUDED(mutex_);
    bool takeOne() LOCKS_EXCLUDED(mutex_);  // false on a broker error

    AQReceiver& from_;
    Take take_;
    common::Mutex mutex_;
    common::CondVar changed_;
    bool draining_ GUARDED_BY(mutex_) = false;
    bool inFetch_ GUARDED_BY(mutex_) = false;
    bool quit_ GUARDED_BY(mutex_) = false;
    std::thread thread_;  // last: starts once the rest is made
};

}  // namespace zanthic
