// cvLoad and cvHaarDetectObjects on cv::CascadeClassifier.
#include <fstream>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "opencv_legacy/haarCascade.h"

namespace {

// The name of the file's first top-level node, or empty when it has none.
std::string topLevelName(const char* filename) {
    cv::FileStorage fs(filename, cv::FileStorage::READ);
    if (!fs.isOpened()) return std::string();
    return fs.getFirstTopLevelNode().name();
}

}  // namespace

void* cvLoad(const char* filename, CvMemStorage* /*memstorage*/, const char* name,
             const char** realName) {
    if (realName) *realName = nullptr;
    if (!filename || !*filename) return nullptr;
    // Checked first so that a missing file is not reported by OpenCV's own log.
    if (!std::ifstream(filename).is_open()) return nullptr;
    std::unique_ptr<CvHaarClassifierCascade> cascade(new CvHaarClassifierCascade());
    try {
        // A file that is not XML/YAML/JSON at all makes OpenCV's parser throw.
        if (!cascade->classifier.load(filename) || cascade->classifier.empty()) return nullptr;
        if ((name && *name) || realName) {
            cascade->name = topLevelName(filename);
            if (name && *name && cascade->name != name) return nullptr;
        }
    } catch (const cv::Exception&) {
        return nullptr;
    }
    if (realName) *realName = cascade->name.c_str();
    return cascade.release();
}

void cvReleaseHaarClassifierCascade(CvHaarClassifierCascade** cascade) {
    if (!cascade) return;
    delete *cascade;
    *cascade = nullptr;
}

CvSeq* cvHaarDetectObjects(const CvArr* image, CvHaarClassifierCascade* cascade,
                           CvMemStorage* storage, double scaleFactor, int minNeighbors, int flags,
                           CvSize minSize) {
    if (!image) CV_Error(cv::Error::StsNullPtr, "Null image");
    if (!cascade || cascade->classifier.empty())
        CV_Error(cv::Error::StsNullPtr, "Invalid classifier cascade");
    if (!storage) CV_Error(cv::Error::StsNullPtr, "Null storage pointer");

    // A header over the caller's pixels: nothing is copied here.
    const cv::Mat mat = cv::cvarrToMat(image);
    std::vector<cv::Rect> found;
    cascade->classifier.detectMultiScale(mat, found, scaleFactor, minNeighbors, flags,
                                         cv::Size(minSize.width, minSize.height));

    CvSeq* seq = cvCreateSeq(0, sizeof(CvSeq), sizeof(CvRect), storage);
    for (const cv::Rect& r : found) {
        const CvRect rect = cvRect(r.x, r.y, r.width, r.height);
        cvSeqPush(seq, &rect);
    }
    return seq;
}
