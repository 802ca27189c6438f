#include "zanthic/vision/EveryFrameIntake.h"

#include <string>
#include <utility>

#include "qpid/messaging/Duration.h"
#include "zanthic/vision/FrameIntake.h"

namespace zanthic {

EveryFrameIntake::EveryFrameIntake(AQReceiver& receiver, std::chrono::milliseconds fetchTimeout,
                                   bool shared)
    : receiver_(receiver),
      fetchTimeout_(fetchTimeout),
      turn_(shared ? std::make_unique<ReceiverTurn>(fetchTimeout) : nullptr) {}

bool EveryFrameIntake::fetch(qpid::messaging::Message& frame) {
    return receiver_.receiver.fetch(
        frame, qpid::messaging::Duration(static_cast<uint64_t>(fetchTimeout_.count())));
}

std::optional<IntakeFrame> EveryFrameIntake::next() {
    IntakeFrame frame;
    if (!turn_) {
        if (!fetch(frame.message)) return std::nullopt;
    } else {
        if (!turn_->take()) return std::nullopt;
        ReceiverTurnHeld held(*turn_);
        if (!fetch(frame.message)) return std::nullopt;
        frame.turn.reset(new PublishOrder::Ticket(
            order_.take(peekSourceId(frame.message).value_or(std::string()))));
    }
    fetched(frame.message);
    return frame;
}

void EveryFrameIntake::wake() {
    if (turn_) turn_->wake();
}

void EveryFrameIntake::acknowledge(qpid::messaging::Message& frame, bool sync) {
    if (shared())
        receiver_.session->acknowledge(frame, sync);
    else
        receiver_.session->acknowledge(sync);
}

void EveryFrameIntake::fetched(qpid::messaging::Message& frame) {
    acknowledge(frame, false);
}

void PoolIntake::fetched(qpid::messaging::Message&) {}

// The broker has the frame's acknowledgement before the list leaves: a frame
// it gives to another detector has had no list yet.
void PoolIntake::beforeList(qpid::messaging::Message& frame) {
    acknowledge(frame, true);
}

// A frame that yielded no list is not given to another detector either. (One
// worker acknowledges what it holds after every frame.)
void PoolIntake::detected(qpid::messaging::Message& frame, bool published) {
    if (!published || !shared()) acknowledge(frame, false);
}

}  // namespace zanthic
