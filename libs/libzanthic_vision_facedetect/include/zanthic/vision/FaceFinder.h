#pragma once
// One way of finding faces (the Haar cascade, or the BlazeFace network),
// behind the one interface the face detection service and detect_images use.
//
// Threads: one thread at a time per finder; each detecting thread has its own.
//
// Exception boundary: none. OpenCV errors (an image the detector cannot read,
// memory) pass to the caller.
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "zanthic/records.h"

namespace zanthic {

// One face: its box in the image's pixels, and the detector's confidence
// (0 to 1) where it gives one; the cascade gives none.
struct FoundFace {
    cv::Rect box;
    std::optional<float> score;
};

class FaceFinder {
  public:
    virtual ~FaceFinder() = default;

    // The faces in image (8-bit samples; 1 channel grey, 3 BGR or 4 BGRA),
    // without a word on standard output.
    virtual std::vector<FoundFace> find(const cv::Mat& image) = 0;

    // A new record (the caller deletes it) with sourceId "cam0", detectorId
    // "faceDetect0" and one region per face found, after one line
    // "num faces = N,\tdetection time = T ms" on standard output. Never null.
    virtual ImageRegionListRecord* findFaces(IplImage* image);
};

// The line each detection writes, whole, so lines of several threads do not mix.
void printDetectionLine(int faces, double milliseconds);

}  // namespace zanthic
