#include "zanthic/vision/NewestFrameIntake.h"

#include <string>
#include <utility>
#include <vector>

#include "qpid/messaging/Duration.h"
#include "zanthic/ArrivedDrain.h"

namespace zanthic {
namespace {

qpid::messaging::Duration durationOf(std::chrono::milliseconds time) {
    return qpid::messaging::Duration(static_cast<uint64_t>(time.count()));
}

}  // namespace

NewestFrameIntake::NewestFrameIntake(AQReceiver& receiver, std::chrono::milliseconds fetchTimeout,
                                     bool drainWhileDetecting, std::function<void()> onSkipped)
    : receiver_(receiver), fetchTimeout_(fetchTimeout), frames_(std::move(onSkipped)) {
    if (drainWhileDetecting)
        drain_ = std::make_unique<BackgroundDrain>(
            receiver_, [this](qpid::messaging::Message& frame) { frames_.add(std::move(frame)); });
}

NewestFrameIntake::~NewestFrameIntake() {
    drain_.reset();
    frames_.clear();
}

// Acknowledged before it is decoded, with everything else fetched.
std::optional<IntakeFrame> NewestFrameIntake::next() {
    std::optional<qpid::messaging::Message> frame = nextFrame();
    if (!frame) return std::nullopt;
    receiver_.session->acknowledge(false);
    return IntakeFrame{std::move(*frame), nullptr};
}

// What arrived meanwhile joins the frames first, which skips the stale ones
// and picks the camera whose turn it is.
std::optional<qpid::messaging::Message> NewestFrameIntake::nextFrame() {
    // What the drain took during the last detection is fresh: it is served
    // without a further pass; the next detection's drain takes what comes
    // meanwhile.
    if (!drain_ || frames_.empty()) takeArrived();
    if (frames_.empty()) {
        qpid::messaging::Message fetched;
        if (!receiver_.receiver.fetch(fetched, durationOf(fetchTimeout_))) return std::nullopt;
        frames_.add(std::move(fetched));
        takeArrived();
    }
    return frames_.next();
}

void NewestFrameIntake::takeArrived() {
    drainArrived(receiver_,
                 [&](qpid::messaging::Message& message) { frames_.add(std::move(message)); });
}

SharedNewestFrameIntake::SharedNewestFrameIntake(AQReceiver& receiver,
                                                 std::chrono::milliseconds fetchTimeout,
                                                 std::function<void()> onSkipped)
    : receiver_(receiver),
      fetchTimeout_(fetchTimeout),
      turn_(fetchTimeout),
      frames_(std::move(onSkipped)) {}

SharedNewestFrameIntake::~SharedNewestFrameIntake() {
    common::MutexLock lock(turn_.mutex);
    frames_.clear();
}

// The frame of the camera whose turn it is, its list to wait for those of
// the camera's frames taken before it; with none waiting, what the receiver
// has, for all.
std::optional<IntakeFrame> SharedNewestFrameIntake::next() {
    {
        common::MutexLock lock(turn_.mutex);
        std::string camera;
        if (std::optional<qpid::messaging::Message> frame = frames_.next(&camera)) {
            IntakeFrame taken{std::move(*frame), nullptr};
            taken.turn.reset(new PublishOrder::Ticket(order_.take(camera)));
            return taken;
        }
    }
    if (turn_.take()) fetchIntoFrames();
    return std::nullopt;
}

// One fetch, then all that arrived, acknowledged at once, as one worker does
// before decoding.
void SharedNewestFrameIntake::fetchIntoFrames() {
    ReceiverTurnHeld held(turn_);
    std::vector<qpid::messaging::Message> taken(1);
    if (!receiver_.receiver.fetch(taken.front(), durationOf(fetchTimeout_))) return;
    drainArrived(receiver_,
                 [&](qpid::messaging::Message& message) { taken.push_back(std::move(message)); });
    receiver_.session->acknowledge(false);
    common::MutexLock lock(turn_.mutex);
    for (qpid::messaging::Message& message : taken) frames_.add(std::move(message));
}

}  // namespace zanthic
