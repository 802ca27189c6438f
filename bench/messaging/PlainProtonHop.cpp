// Hops straight on Proton C++: one container, two connections, the receiver
// with Proton's default credit window and auto-accept, and one message whose
// body is set anew for each send (or once, without fresh bodies).
#include <proton/connection.hpp>
#include <proton/container.hpp>
#include <proton/delivery.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/sender.hpp>
#include <proton/tracker.hpp>
#include <proton/work_queue.hpp>

#include <algorithm>
#include <chrono>

#include "Faults.h"
#include "Hop.h"
#include "PlainProtonRun.h"
#include "Watchdog.h"

namespace bench {
namespace {

using clock = std::chrono::steady_clock;

class HopHandler : public proton::messaging_handler {
  public:
    explicit HopHandler(const HopWorkload& w)
        : w_(w), body_(w.bytes, 'x'), sent_(static_cast<size_t>(w.count)) {
        message_.body() = proton::binary(body_);
        message_.inferred(true);
    }
    HopTimes times() const { return times_; }

  private:
    void on_container_start(proton::container& c) override {
        receiving_ = c.connect(w_.route.url, plainOptions(w_.route));
        receiving_.open_receiver(plainTopicAddress(w_.route));
        // A body that never comes must not hold the run for ever.
        watchdog_.watch(
            c, w_.periodMs + 10000, [this] { return long(times_.hopsMs.size()); },
            [this] { finish(); });
    }
    void on_receiver_open(proton::receiver&) override {
        // Topics keep nothing: send only once the receiver listens.
        sending_ = receiving_.container().connect(w_.route.url, plainOptions(w_.route));
        sending_.open_sender(plainTopicAddress(w_.route));
    }
    void on_sender_open(proton::sender& s) override {
        sender_ = s;
        // The same pause as our layer's hop, to let the subscription settle. Work
        // on the sender's own queue, so that what it sends is written at once.
        s.work_queue().schedule(proton::duration(300), [this] { sendNext(); });
    }
    void sendNext() {
        if (sentCount_ >= w_.count || done_) return;
        if (sender_.credit() <= 0) {
            waitingForCredit_ = true;
            return;
        }
        sent_[static_cast<size_t>(sentCount_++)] = clock::now();
        if (w_.freshBodies) message_.body() = proton::binary(body_);
        sender_.send(message_);
    }
    void on_sendable(proton::sender&) override {
        if (!waitingForCredit_) return;
        waitingForCredit_ = false;
        sendNext();
    }
    void on_tracker_settle(proton::tracker&) override {
        const auto next =
            sent_[static_cast<size_t>(sentCount_ - 1)] + std::chrono::milliseconds(w_.periodMs);
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now());
        sender_.work_queue().schedule(proton::duration(std::max<int64_t>(0, wait.count())),
                                      [this] { sendNext(); });
    }
    void on_message(proton::delivery&, proton::message&) override {
        const auto now = clock::now();
        const size_t i = times_.hopsMs.size();
        if (i >= sent_.size()) return;
        times_.hopsMs.push_back(std::chrono::duration<double, std::milli>(now - sent_[i]).count());
        faults_.arrived();
        if (times_.hopsMs.size() == sent_.size()) finish();
    }
    void on_error(const proton::error_condition&) override { finish(); }

    void finish() {
        if (done_) return;
        done_ = true;
        watchdog_.done();
        times_.faultsPerHop = faults_.perBody();
        // Stop at once rather than wait for the broker to take what is still buffered.
        receiving_.container().stop();
    }

    const HopWorkload& w_;
    const std::string body_;
    proton::message message_;
    proton::connection receiving_, sending_;
    proton::sender sender_;
    std::vector<clock::time_point> sent_;
    int sentCount_ = 0;
    bool waitingForCredit_ = false;
    bool done_ = false;
    FaultCounter faults_;
    Watchdog watchdog_;
    HopTimes times_;
};

}  // namespace

HopTimes hopPlainProton(const HopWorkload& w) {
    HopHandler handler(w);
    runContainer(handler);
    return handler.times();
}

}  // namespace bench
