#pragma once
// The detector's flags, one set for facedetect_host and detect_images:
// --detector, the cascade's (--cascade, --scale-factor, --min-neighbors,
// --flags, --min-size) and the network's (--model, --window-model,
// --score-threshold, --second-look, --tiles). addTo registers the flags with
// the configuration's defaults (FaceDetectConfig's member initialisers);
// problem() checks what was given and completes the configuration.
#include <string>
#include <vector>

#include "zanthic/app/Options.h"
#include "zanthic/vision/FaceDetectConfig.h"

namespace zanthic {

class DetectorSettings {
  public:
    void addTo(app::Options& options, FaceDetectConfig& config);
    // After the parse: the first thing wrong with the detector's flags, or
    // none. When fine, the network file defaults to the installed one, the
    // network's minimum face size applies unless --min-size came, and the
    // tiles are set.
    common::Problem problem(FaceDetectConfig& config) const;
    // One line for the program's start: which detector, with its settings.
    static std::string describe(const FaceDetectConfig& config);

    // The smallest face the network keeps unless --min-size says otherwise.
    static constexpr int kNetworkMinSide = 16;

  private:
    std::string tiles_;
    bool minSizeGiven_ = false;
};

// "0,320,213" into sizes; the problem names what is not a size.
common::Problem parseTiles(const std::string& text, std::vector<int32_t>& tiles);

}  // namespace zanthic
