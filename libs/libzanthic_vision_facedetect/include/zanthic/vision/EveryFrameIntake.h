#pragma once
// Intakes that detect every frame they fetch, one at a time from the
// receiver. With several workers one of them at a time fetches (the others
// detect or wait), each frame gets its turn among its camera's lists, and
// each is acknowledged alone, since the others' frames are still being
// detected.
//
// EveryFrameIntake keeps the backlog: a frame is acknowledged when fetched,
// before it is decoded. PoolIntake serves a queue shared with other
// detectors: a frame is acknowledged (the broker confirming) just before its
// list goes out, or, when it yields none, after its turn, so that it is given
// to no other detector either.
//
// Threads: as DetectorIntake says.
#include <chrono>
#include <memory>
#include <optional>

#include "zanthic/vision/DetectorIntake.h"
#include "zanthic/vision/PublishOrder.h"
#include "zanthic/vision/ReceiverTurn.h"

namespace zanthic {

class EveryFrameIntake : public DetectorIntake {
  public:
    // shared: several workers call next() at once.
    EveryFrameIntake(AQReceiver& receiver, std::chrono::milliseconds fetchTimeout, bool shared);

    std::optional<IntakeFrame> next() override;
    void wake() override;

  protected:
    // A frame fetched: acknowledged here, before it is decoded.
    virtual void fetched(qpid::messaging::Message& frame);
    // Acknowledges frame, alone when the receiver is shared.
    void acknowledge(qpid::messaging::Message& frame, bool sync);
    bool shared() const { return turn_ != nullptr; }

    AQReceiver& receiver_;

  private:
    bool fetch(qpid::messaging::Message& frame);

    const std::chrono::milliseconds fetchTimeout_;
    // With several workers.
    std::unique_ptr<ReceiverTurn> turn_;
    PublishOrder order_;
};

class PoolIntake final : public EveryFrameIntake {
  public:
    using EveryFrameIntake::EveryFrameIntake;

    void beforeList(qpid::messaging::Message& frame) override;
    void detected(qpid::messaging::Message& frame, bool published) override;

  protected:
    void fetched(qpid::messaging::Message& frame) override;
};

}  // namespace zanthic
