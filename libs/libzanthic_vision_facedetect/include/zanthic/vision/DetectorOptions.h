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

    // The network's defaults: the 128 x 128 file over the whole frame and
    // windows of 240, boxes from 0.6, a second look at 0.7, faces from 16 x 16
    // (chosen on bench/accuracy's synthetic set: see the README).
    static constexpr const char* kNetworkTiles = "0,240";
    static constexpr double kNetworkScoreThreshold = 0.6;
    static constexpr double kNetworkSecondLook = 0.7;
    static constexpr int kNetworkMinSide = 16;

  private:
    std::string tiles_ = kNetworkTiles;
    bool minSizeGiven_ = false;
};

// "0,320,213" into sizes; the problem names what is not a size.
common::Problem parseTiles(const std::string& text, std::vector<int32_t>& tiles);

}  // namespace zanthic
