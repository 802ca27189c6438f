/*
 * Puts the cascade-based FaceDetector behind the finder calls: load builds a finder from a cascade
 * file, find turns a cv::Mat into plain boxes without scores, and findFaces hands an IplImage to
 * the detector for a whole record.
 */
#include "zanthic/vision/HaarFaceFinder.h"

#include <utility>

#include "opencv_legacy/haarCascade.h"

namespace zanthic {

std::unique_ptr<HaarFaceFinder> HaarFaceFinder::load(const std::string& cascadePath,
                                                     double scaleFactor, int minNeighbors,
                                                     int flags, CvSize minSize,
                                                     common::Problem& problem) {
    auto* cascade = static_cast<CvHaarClassifierCascade*>(cvLoad(cascadePath.c_str(), 0, 0, 0));
    if (!cascade) {
        problem = common::Problem("Could not load a face cascade from " + cascadePath);
        return nullptr;
    }
    return std::unique_ptr<HaarFaceFinder>(new HaarFaceFinder(
        std::make_unique<FaceDetector>(cascade, scaleFactor, minNeighbors, flags, minSize)));
}

HaarFaceFinder::HaarFaceFinder(std::unique_ptr<FaceDetector> detector)
    : detector_(std::move(detector)) {}

HaarFaceFinder::~HaarFaceFinder() {
    // The finder owns the cascade that load read. It is released here, while detector_, which
    // holds the pointer, still exists.
    cvReleaseHaarClassifierCascade(&detector_->cascade);
}

std::vector<FoundFace> HaarFaceFinder::find(const cv::Mat& image) {
    // Only a header over the pixels of image, which are not copied, so image has to stay alive
    // during the detection.
    IplImage header = cvIplImage(image);
    std::vector<FoundFace> faces;
    for (const CvRect& r : detector_->detect(&header))
        faces.push_back(FoundFace{cv::Rect(r.x, r.y, r.width, r.height), std::nullopt});
    return faces;
}

ImageRegionListRecord* HaarFaceFinder::findFaces(IplImage* image) {
    return detector_->findFaces(image);
}

}  // namespace zanthic
