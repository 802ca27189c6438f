#pragma once
// facedetect_host's command line: the broker settings, the detector's flags
// (DetectorSettings), the addresses, the pool's and the intake's flags, and
// the frame limit. addTo registers them with the configuration's defaults;
// problem() checks what was given and completes the configuration.
#include <string>

#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/FrameLimit.h"
#include "zanthic/app/Options.h"
#include "zanthic/vision/DetectorSettings.h"
#include "zanthic/vision/FaceDetectConfig.h"

namespace zanthic {

struct FaceDetectSettings {
    app::BrokerSettings broker;
    FaceDetectConfig config;
    DetectorSettings detector;
    app::FrameLimit frameLimit;
    std::string poolSenders;  // --pool-senders, into config's poolSenders and poolCameraSenders

    FaceDetectSettings();
    void addTo(app::Options& options);
    // After the parse: the first thing wrong with the flags, or none. When
    // fine, the addresses default to the camera's (or the pool's) and the
    // frame limit is applied. The network files are not read.
    app::Problem problem();
    // The network files of --detector blazeface, read: the first that does not load, or none.
    app::Problem networkProblem() const;
};

}  // namespace zanthic
