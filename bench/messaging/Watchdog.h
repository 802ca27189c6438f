#pragma once
// Gives up a plain Proton run that stops making progress (a body the broker
// dropped, a peer that went away). It looks every tenth of a second rather
// than setting one long timer, because a pending timer holds
// container::run for its whole length after the container is stopped.
#include <proton/container.hpp>
#include <proton/duration.hpp>
#include <proton/work_queue.hpp>

#include <functional>

namespace bench {

class Watchdog {
  public:
    // From on_container_start: giveUp runs once progress() has stayed the same for idleMs.
    void watch(proton::container& c, int idleMs, std::function<long()> progress,
               std::function<void()> giveUp) {
        container_ = &c;
        idleLimitMs_ = idleMs;
        progress_ = std::move(progress);
        giveUp_ = std::move(giveUp);
        schedule();
    }
    void done() { done_ = true; }

  private:
    static constexpr int kTickMs = 100;

    void schedule() {
        container_->schedule(proton::duration(kTickMs), [this] {
            if (done_) return;
            const long now = progress_();
            idleMs_ = now == last_ ? idleMs_ + kTickMs : 0;
            last_ = now;
            if (idleMs_ < idleLimitMs_) return schedule();
            done_ = true;
            giveUp_();
        });
    }

    proton::container* container_ = nullptr;
    int idleLimitMs_ = 0;
    std::function<long()> progress_;
    std::function<void()> giveUp_;
    long last_ = -1;
    int idleMs_ = 0;
    bool done_ = false;
};

}  // namespace bench
