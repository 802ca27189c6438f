#pragma once
// How the face detector takes its frames, and where it acknowledges them.
// One kind per way of working, chosen once from the settings
// (makeDetectorIntake):
//   - NewestFrameIntake: skipping stale frames, one worker (optionally with
//     the drain during detections);
//   - SharedNewestFrameIntake: skipping, several workers;
//   - EveryFrameIntake: every frame kept (one worker or several);
//   - PoolIntake: every frame of a queue shared with other detectors.
// Each takes a frame from the receiver once and acknowledges it once: when
// it is taken, before it is decoded (a body that does not decode is not sent
// again), or in a pool once detected, just before its list goes out (a frame
// whose detector dies goes to another, and no frame gets two lists).
//
// A worker's turn: next(), decode, detect (drainDuringDetection() meanwhile),
// beforeList() just before the list is sent, then detected().
//
// Threads: with several workers next(), beforeList() and detected() are
// called from each of them at once; otherwise from the service's worker.
#include <functional>
#include <memory>
#include <optional>

#include "qpid/messaging/Message.h"
#include "zanthic/AQStream.h"
#include "zanthic/BackgroundDrain.h"
#include "zanthic/vision/FaceDetectConfig.h"
#include "zanthic/vision/PublishOrder.h"

namespace zanthic {

struct IntakeFrame {
    qpid::messaging::Message message;
    // With several workers: its turn among its camera's lists (they go out
    // in the order the frames were taken). Null with one worker.
    std::unique_ptr<PublishOrder::Ticket> turn;
};

class DetectorIntake {
  public:
    virtual ~DetectorIntake() = default;

    // The frame to detect next, or none: nothing came within the fetch
    // time-out, or another worker is using the receiver (then it waited a
    // while for a change).
    virtual std::optional<IntakeFrame> next() = 0;
    // Called with the publishing lock held, just before frame's list is sent.
    virtual void beforeList(qpid::messaging::Message& frame) { (void)frame; }
    // After the frame's turn, its list sent (published) or not.
    virtual void detected(qpid::messaging::Message& frame, bool published) {
        (void)frame;
        (void)published;
    }
    // What takes the frames that arrive while one is detected, or null.
    virtual BackgroundDrain* drainDuringDetection() { return nullptr; }
    // Wakes the workers that wait for the receiver, as they are stopped.
    virtual void wake() {}
};

// The intake that config asks for, on receiver. fetchTimeoutMs bounds a wait
// for a frame; onSkipped runs for each frame skipped for a newer one (also
// for those still waiting when the intake goes).
std::unique_ptr<DetectorIntake> makeDetectorIntake(const FaceDetectConfig& config,
                                                   AQReceiver& receiver, int fetchTimeoutMs,
                                                   std::function<void()> onSkipped);

}  // namespace zanthic
