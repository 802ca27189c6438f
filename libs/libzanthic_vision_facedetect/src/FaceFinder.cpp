/*
 * Wraps a finder's find in the steps common to finders: it times the search, turns the boxes into
 * a region list and prints a line when saysThisOne agrees. The caller owns the returned record.
 */
#include "zanthic/vision/FaceFinder.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>

#include "zanthic/topology.h"

namespace zanthic {

ImageRegionListRecord* FaceFinder::findFaces(IplImage* image) {
    const auto start = std::chrono::steady_clock::now();
    // cvarrToMat makes only a header over the image's pixels, so the image must stay alive during
    // find.
    const std::vector<FoundFace> faces = find(cv::cvarrToMat(image));
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::unique_ptr<ImageRegionListRecord> record(new ImageRegionListRecord());
    record->detectorId = topology::kDefaultDetectorId;
    // A default only: FaceDetectService replaces it with the frame's own sourceId before sending.
    record->sourceId = topology::kDefaultSourceId;
    for (const FoundFace& face : faces)
        record->regions.push_back(
            ImageRegionRecord{0, face.box.x, face.box.y, face.box.width, face.box.height});
    if (saysThisOne()) printDetectionLine(static_cast<int>(faces.size()), milliseconds);
    return record.release();
}

void printDetectionLine(int faces, double milliseconds) {
    // A fresh stream: default double formatting whatever std::cout's state.
    std::ostringstream line;
    // The line is built whole and written with one insertion, so workers printing at once do not
    // mix its pieces.
    line << "num faces = " << faces << ",\tdetection time = " << milliseconds << " ms\n";
    std::cout << line.str();
}

}  // namespace zanthic
