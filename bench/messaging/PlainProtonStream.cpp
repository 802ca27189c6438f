// The stream written straight on Proton C++: a receiver with a credit window
// and auto-accept, a sender that keeps at most `unsettled` on their way.
#include <proton/connection.hpp>
#include <proton/container.hpp>
#include <proton/delivery.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/receiver_options.hpp>
#include <proton/sender.hpp>
#include <proton/tracker.hpp>
#include <proton/work_queue.hpp>

#include <chrono>
#include <iostream>

#include "PlainProtonRun.h"
#include "Stream.h"
#include "Watchdog.h"
#include "Workload.h"

namespace bench {
namespace {

using clock = std::chrono::steady_clock;

// Runs as a chain of callbacks: the open receiver leads to the sender's connection, the open
// sender to the clock, and from then on credit, settlements and the pace timer all call sendDue(),
// which alone decides whether a message may go. finish() ends the run, from the last message or
// from the watchdog.
class StreamHandler : public proton::messaging_handler {
  public:
    explicit StreamHandler(const StreamWorkload& w) : w_(w) {
        message_.body() = proton::binary(body(w.bytes));
        // Lets Proton encode the binary body as an AMQP data section instead of a typed value.
        message_.inferred(true);
        message_.content_type("application/image-record");
    }
    StreamFigures figures() const { return figures_; }

  private:
    void on_container_start(proton::container& c) override {
        receiving_ = c.connect(w_.route.url, plainOptions(w_.route));
        receiving_.open_receiver(plainTopicAddress(w_.route),
                                 proton::receiver_options().credit_window(w_.credit));
        // The limit of 10000 ms matches the ten seconds our layer's fetch waits, so both clients
        // give up on a stalled stream alike.
        watchdog_.watch(
            c, 10000, [this] { return long(received_); },
            [this] {
                std::cout << "plain proton: only " << received_ << " of " << w_.count
                          << " messages came" << std::endl;
                finish(false);
            });
    }
    void on_receiver_open(proton::receiver&) override {
        // Topics keep nothing: send only once the receiver listens.
        sending_ = receiving_.container().connect(w_.route.url, plainOptions(w_.route));
        sending_.open_sender(plainTopicAddress(w_.route));
    }
    void on_sender_open(proton::sender& s) override {
        sender_ = s;
        // The same pause as our layer's stream, to let the subscription settle.
        s.work_queue().schedule(proton::duration(300), [this] {
            cpuBefore_ = w_.broker ? w_.broker->seconds() : 0;
            start_ = clock::now();
            // Credit can arrive during the pause, and on_sendable with it; until this is set
            // sendDue() sends nothing, so no message leaves before the clock runs.
            started_ = true;
            sendDue();
            // Flat out, credit and settlements are enough to keep sending. A paced message can
            // fall due when neither happens, so it needs a timer.
            if (w_.ratePerSecond > 0) tick();
        });
    }
    // Each tick schedules the next one, and the chain ends by itself once everything is sent or
    // the run is done.
    void tick() {
        sender_.work_queue().schedule(proton::duration(kPaceTickMs), [this] {
            if (done_ || sent_ >= w_.count) return;
            sendDue();
            tick();
        });
    }
    void sendDue() {
        if (!started_ || done_) return;
        const double elapsed = std::chrono::duration<double>(clock::now() - start_).count();
        // Sends everything that is due, so a late tick catches up in one go. The window counts
        // messages sent but not settled: with unsettled at 8, 20 sent and 12 settled stop the
        // loop, and the next settlement leaves 7 and lets one more go.
        while (sent_ < w_.count && sender_.credit() > 0 && sent_ - settled_ < w_.unsettled &&
               dueSeconds(sent_, w_.ratePerSecond) <= elapsed) {
            sender_.send(message_);
            ++sent_;
        }
    }
    void on_sendable(proton::sender&) override { sendDue(); }
    void on_tracker_settle(proton::tracker&) override {
        ++settled_;
        sendDue();
    }
    void on_message(proton::delivery&, proton::message&) override {
        if (++received_ >= w_.count) finish(true);
    }
    void on_error(const proton::error_condition&) override {}  // the abort after the last message

    // Only the first call counts. done_ is set before the container stops, so callbacks and ticks
    // that still come send nothing more. An incomplete run leaves figures_ as it was constructed.
    void finish(bool complete) {
        if (done_) return;
        done_ = true;
        watchdog_.done();
        if (complete) {
            // The clock is read before the broker's CPU, so that reading does not lengthen the
            // measured time.
            const std::chrono::duration<double> took = clock::now() - start_;
            const double cpuAfter = w_.broker ? w_.broker->seconds() : 0;
            figures_ = {w_.count / took.count(), (cpuAfter - cpuBefore_) * 1000.0 / w_.count};
        }
        // Stop at once rather than wait for the broker to take what is still buffered.
        receiving_.container().stop();
    }

    // Held by reference, so the workload must outlive the handler.
    const StreamWorkload& w_;
    proton::message message_;
    proton::connection receiving_, sending_;
    proton::sender sender_;
    int sent_ = 0, settled_ = 0, received_ = 0;
    bool started_ = false, done_ = false;
    clock::time_point start_;
    double cpuBefore_ = 0;
    Watchdog watchdog_;
    StreamFigures figures_;
};

}  // namespace

StreamFigures streamPlainProton(const StreamWorkload& w) {
    StreamHandler handler(w);
    // Returns only after finish() has stopped the container, so the figures read next are final.
    runContainer(handler);
    return handler.figures();
}

}  // namespace bench
