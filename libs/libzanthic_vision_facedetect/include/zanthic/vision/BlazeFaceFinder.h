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
    // The network for the N x N windows when not the whole frame's (empty:
    // the same), for example the 128 one beside the 256 one.
    std::string windowModelPath;
    // When above 0: each face found is seen again alone, in a picture of 3
    // times its side around it, by the window network (or the only one), and
    // kept only when that look scores at least this much.
    float secondLook = 0.0f;
};

// One loaded network with its anchors and its reused input.
class BlazeFaceNetwork {
  public:
    explicit BlazeFaceNetwork(BlazeFaceModel model);
    // The candidates at or above minScore in window's area, in frame pixels.
    std::vector<blazeface::Candidate> lookInto(const cv::Mat& rgb, const blazeface::Window& window,
                                               float minScore);
    // The score (0 to 1) of a second look at face (frame pixels).
    float secondLook(const cv::Mat& rgb, const cv::Rect2f& face);

  private:
    cv::Rect fillInput(const cv::Mat& picture);
    std::vector<blazeface::Candidate> run(float minScore);

    BlazeFaceModel model_;
    std::vector<cv::Point2f> anchors_;
    cv::Mat input_;  // S x S x 3 floats
};

class BlazeFaceFinder final : public FaceFinder {
  public:
    // Loads and checks the network file; problem says what is wrong with it.
    static std::unique_ptr<BlazeFaceFinder> load(const std::string& modelPath,
                                                 const BlazeFaceSettings& settings,
                                                 common::Problem& problem);

    std::vector<FoundFace> find(const cv::Mat& image) override;

  private:
    BlazeFaceFinder(const BlazeFaceSettings& settings, std::unique_ptr<BlazeFaceNetwork> whole,
                    std::unique_ptr<BlazeFaceNetwork> windows);

    BlazeFaceSettings settings_;
    std::unique_ptr<BlazeFaceNetwork> whole_;
    std::unique_ptr<BlazeFaceNetwork> windows_;  // null: whole_ looks into the windows too
};

}  // namespace zanthic
