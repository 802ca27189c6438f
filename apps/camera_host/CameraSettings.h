#pragma once
// camera_host's command line: the broker settings and the flags of the camera
// service's configuration. addTo registers the flags with their defaults
// (CameraConfig's); problem() checks what was given and completes the
// configuration.
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/Options.h"
#include "zanthic/vision/CameraConfig.h"

namespace zanthic {

struct CameraSettings {
    app::BrokerSettings broker;
    CameraConfig config;
    // --width and --height; 0 x 0: frames go out at the source's own size.
    int width = 0;
    int height = 0;

    CameraSettings();
    void addTo(app::Options& options);
    // After the parse: the first thing wrong with the flags, or none. When
    // fine, a size given resizes every frame, and the frames go to the
    // camera's own video topic where no address was given.
    app::Problem problem();
    bool ownSize() const { return width == 0; }
};

}  // namespace zanthic
