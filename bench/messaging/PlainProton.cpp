// The workload written straight on Proton C++: one container, two connections,
// a receiver with Proton's default credit window, a sender that sends as
// credit allows (async) or after each settlement (sync).
#include <proton/connection.hpp>
#include <proton/connection_options.hpp>
#include <proton/container.hpp>
#include <proton/delivery.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/sender.hpp>
#include <proton/tracker.hpp>

#include <chrono>
#include <iostream>

#include "Faults.h"
#include "PlainProtonRun.h"
#include "Watchdog.h"
#include "Workload.h"

namespace bench {
namespace {

class Handler : public proton::messaging_handler {
  public:
    explicit Handler(const Workload& w) : w_(w) {
        message_.body() = proton::binary(body(w.size));
        message_.inferred(true);
        message_.content_type("application/image-record");
    }
    Rate rate() const { return rate_; }

  private:
    void on_container_start(proton::container& c) override {
        receiving_ = c.connect(w_.route.url, plainOptions(w_.route));
        receiving_.open_receiver(plainTopicAddress(w_.route));
        // As long without a message as our layer's fetch waits: a broker that
        // drops messages (a bounded subscription queue) must not hold the run.
        watchdog_.watch(
            c, 10000, [this] { return long(received_); },
            [this, &c] {
                std::cout << "plain proton: only " << received_ << " of " << w_.count
                          << " messages came" << std::endl;
                c.stop();
            });
    }
    void on_receiver_open(proton::receiver&) override {
        // Topics keep nothing: send only once the receiver listens.
        sending_ = receiving_.container().connect(w_.route.url, plainOptions(w_.route));
        sending_.open_sender(plainTopicAddress(w_.route));
    }
    void on_sender_open(proton::sender&) override { start_ = std::chrono::steady_clock::now(); }
    void on_sendable(proton::sender& s) override {
        while (s.credit() > 0 && sent_ < w_.count && (!w_.sync || sent_ == settled_)) {
            s.send(message_);
            ++sent_;
        }
    }
    void on_tracker_settle(proton::tracker& t) override {
        ++settled_;
        if (w_.sync) {
            proton::sender s = t.sender();
            on_sendable(s);
        }
    }
    void on_message(proton::delivery&, proton::message&) override {
        faults_.arrived();
        if (++received_ < w_.count) return;
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
        rate_.perSecond = w_.count / took.count();
        rate_.faultsPerMessage = faults_.perBody();
        // Done: stop at once rather than wait for the broker to take what is still buffered.
        watchdog_.done();
        receiving_.container().stop();
    }

    void on_error(const proton::error_condition&) override {}  // the abort after the last message

    const Workload& w_;
    proton::message message_;
    proton::connection receiving_, sending_;
    int sent_ = 0, settled_ = 0, received_ = 0;
    std::chrono::steady_clock::time_point start_;
    FaultCounter faults_;
    Watchdog watchdog_;
    Rate rate_;
};

}  // namespace

Rate runPlainProton(const Workload& w) {
    Handler handler(w);
    runContainer(handler);
    return handler.rate();
}

}  // namespace bench
