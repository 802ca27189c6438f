/*
 * Chooses how a detector takes its frames from the receiver. The pool setting wins over
 * everyFrame, and without either only the newest frames are served, by a shared intake when there
 * are several workers.
 */
#include "zanthic/vision/DetectorIntake.h"

#include <chrono>
#include <utility>

#include "zanthic/vision/EveryFrameIntake.h"
#include "zanthic/vision/NewestFrameIntake.h"

namespace zanthic {

std::unique_ptr<DetectorIntake> makeDetectorIntake(const FaceDetectConfig& config,
                                                   AQReceiver& receiver, int fetchTimeoutMs,
                                                   std::function<void()> onSkipped) {
    // A negative time-out becomes 0.
    const std::chrono::milliseconds timeout(fetchTimeoutMs > 0 ? fetchTimeoutMs : 0);
    const bool several = config.workers > 1;
    if (config.pool) return std::make_unique<PoolIntake>(receiver, timeout, several);
    if (config.everyFrame) return std::make_unique<EveryFrameIntake>(receiver, timeout, several);
    // Only the two newest-frame intakes skip frames, so only they get onSkipped;
    // drainWhileDetecting has an effect only with a single worker.
    if (several)
        return std::make_unique<SharedNewestFrameIntake>(receiver, timeout, std::move(onSkipped));
    return std::make_unique<NewestFrameIntake>(receiver, timeout, config.drainWhileDetecting,
                                               std::move(onSkipped));
}

}  // namespace zanthic
