#pragma once
// The BlazeFace network as a FaceFinder: it runs the network on each window
// of the frame (BlazeFaceDecoding.h), keeps the boxes that reach the score
// threshold, merges those of one face, clips them to the frame and drops the
// ones smaller than the minimum size.
//
// Threads and exception boundary: as FaceFinder; the finder owns its network.
#include <memory>
#include <string>
#include <vector>

#include "zanthic/common/Problem.h"
#include "zanthic/vision/BlazeFaceDecoding.h"
#include "zanthic/vision/BlazeFaceModel.h"
#include "zanthic/vision/FaceFinder.h"

namespace zanthic {

struct BlazeFaceSettings {
    float scoreThreshold = 0.75f;
    std::vector<int> tiles{0};
    cv::Size minSize{0, 0};
};

class BlazeFaceFinder final : public FaceFinder {
  public:
    // Loads and checks the network file; problem says what is wrong with it.
    static std::unique_ptr<BlazeFaceFinder> load(const std::string& modelPath,
                                                 const BlazeFaceSettings& settings,
                                                 common::Problem& problem);

    std::vector<FoundFace> find(const cv::Mat& image) override;

  private:
    BlazeFaceFinder(BlazeFaceModel model, const BlazeFaceSettings& settings);
    std::vector<blazeface::Candidate> lookInto(const cv::Mat& rgb,
                                               const blazeface::Window& window);

    BlazeFaceModel model_;
    BlazeFaceSettings settings_;
    std::vector<cv::Point2f> anchors_;
    cv::Mat input_;  // S x S x 3 floats, reused
};

}  // namespace zanthic
