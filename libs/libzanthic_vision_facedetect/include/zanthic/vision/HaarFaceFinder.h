#pragma once
// The Haar (or LBP) cascade as a FaceFinder: it owns the loaded cascade and a
// FaceDetector with the configured parameters, whose findFaces it keeps.
//
// Threads and exception boundary: as FaceFinder.
#include <memory>
#include <string>

#include "zanthic/common/Problem.h"
#include "zanthic/vision/FaceDetector.h"
#include "zanthic/vision/FaceFinder.h"

namespace zanthic {

class HaarFaceFinder final : public FaceFinder {
  public:
    // Loads the cascade file; problem names the path when it does not load.
    static std::unique_ptr<HaarFaceFinder> load(const std::string& cascadePath,
                                                double scaleFactor, int minNeighbors, int flags,
                                                CvSize minSize, common::Problem& problem);
    ~HaarFaceFinder() override;
    HaarFaceFinder(const HaarFaceFinder&) = delete;
    HaarFaceFinder& operator=(const HaarFaceFinder&) = delete;

    std::vector<FoundFace> find(const cv::Mat& image) override;
    ImageRegionListRecord* findFaces(IplImage* image) override;

  private:
    explicit HaarFaceFinder(std::unique_ptr<FaceDetector> detector);
    std::unique_ptr<FaceDetector> detector_;  // its cascade is released with it
};

}  // namespace zanthic
