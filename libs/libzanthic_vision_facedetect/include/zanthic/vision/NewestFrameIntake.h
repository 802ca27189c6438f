#pragma once
// Intakes that skip stale frames: each pass takes everything that has
// arrived (drainArrived empties the subscription on the broker too), each
// frame acknowledged as it is taken, into a FrameIntake, which keeps the
// newest of each camera and serves the cameras in turn.
//
// NewestFrameIntake, for one worker: when nothing waits it fetches one frame
// (up to the fetch time-out), then takes what arrived with it. With the drain
// (drainWhileDetecting) what arrives during a detection is taken then, on the
// drain's thread, and served without a further pass, whose window of credit
// would only bring the broker to push more frames at once.
//
// SharedNewestFrameIntake, for several workers: a worker takes the frame of
// the camera whose turn it is, with its turn among the camera's lists; when
// none waits, one worker at a time fetches from the receiver for all.
//
// The frames still waiting when either goes are counted as skipped.
//
// Threads: as DetectorIntake says; NewestFrameIntake's frames are filled by
// the drain's thread only between the drain's begin and end.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "zanthic/BackgroundDrain.h"
#include "zanthic/vision/DetectorIntake.h"
#include "zanthic/vision/FrameIntake.h"
#include "zanthic/vision/PublishOrder.h"
#include "zanthic/vision/ReceiverTurn.h"

namespace zanthic {

class NewestFrameIntake final : public DetectorIntake {
  public:
    NewestFrameIntake(AQReceiver& receiver, std::chrono::milliseconds fetchTimeout,
                      bool drainWhileDetecting, std::function<void()> onSkipped);
    // Ends the drain first: it fills the frames.
    ~NewestFrameIntake() override;

    std::optional<IntakeFrame> next() override;
    BackgroundDrain* drainDuringDetection() override { return drain_.get(); }

  private:
    std::optional<qpid::messaging::Message> nextFrame();
    void takeArrived();

    AQReceiver& receiver_;
    const std::chrono::milliseconds fetchTimeout_;
    FrameIntake frames_;
    std::unique_ptr<BackgroundDrain> drain_;
};

class SharedNewestFrameIntake final : public DetectorIntake {
  public:
    SharedNewestFrameIntake(AQReceiver& receiver, std::chrono::milliseconds fetchTimeout,
                            std::function<void()> onSkipped);
    ~SharedNewestFrameIntake() override;

    std::optional<IntakeFrame> next() override;
    void wake() override { turn_.wake(); }

  private:
    void fetchIntoFrames();

    AQReceiver& receiver_;
    const std::chrono::milliseconds fetchTimeout_;
    ReceiverTurn turn_;
    FrameIntake frames_ GUARDED_BY(turn_.mutex);
    PublishOrder order_;
};

}  // namespace zanthic
