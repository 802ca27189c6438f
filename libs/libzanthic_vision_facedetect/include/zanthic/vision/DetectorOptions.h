#pragma once
// The detector's flags, one set for facedetect_host and detect_images:
// --detector, the cascade's (--cascade, --scale-factor, --min-neighbors,
// --flags, --min-size) and the network's (--model, --score-threshold,
// --tiles). addTo sets the defaults in the configuration and registers the
// flags; apply checks what was given and completes the configuration.
#include <string>

#include "zanthic/app/Options.h"
#include "zanthic/vision/FaceDetectConfig.h"

namespace zanthic {

class DetectorOptions {
  public:
    void addTo(app::Options& options, FaceDetectConfig& config);
    // The first thing wrong with the detector's flags, or none; then the
    // network file defaults to the installed one and the tiles are set.
    common::Problem apply(FaceDetectConfig& config) const;
    // One line for the program's start: which detector, with its settings.
    static std::string describe(const FaceDetectConfig& config);

  private:
    std::string tiles_ = "0";
};

// "0,320,213" into sizes; the problem names what is not a size.
common::Problem parseTiles(const std::string& text, std::vector<int32_t>& tiles);

}  // namespace zanthic
