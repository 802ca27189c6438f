#pragma once
// Real photos and cascade files for the detection tests, from Debian's
// python3-skimage, opencv-doc and opencv-data packages (scripts/setup), and
// the helpers the detection tests share. Targets that include this define
// ZANTHIC_OPENCV_DATA_DIR (OpenCV's share folder).
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "opencv_legacy/haarCascade.h"

namespace haar_test {

inline std::string cascadePath(const std::string& relative) {
    return std::string(ZANTHIC_OPENCV_DATA_DIR) + "/" + relative;
}
inline std::string haarFrontalFaceAlt() {
    return cascadePath("haarcascades/haarcascade_frontalface_alt.xml");
}
inline std::string lbpFrontalFace() {
    return cascadePath("lbpcascades/lbpcascade_frontalface.xml");
}

constexpr const char* kAstronautPath = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
constexpr const char* kMessiPath = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
constexpr const char* kFruitsPath = "/usr/share/doc/opencv-doc/examples/data/fruits.jpg";

// One of the named test images, BGR, or an empty Mat for an unknown name or a
// missing file:
//   astronaut640  astronaut.png resized to 640x480 (one face)
//   astronaut     astronaut.png as it is, 512x512
//   messi         messi5.jpg, 548x342
//   mosaic        astronaut and messi side by side on black, 1060x512 (faces of both)
//   fruits        fruits.jpg (no face)
//   grey          a flat grey 640x480 frame (no face)
inline cv::Mat photo(const std::string& name) {
    if (name == "grey") return cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128));
    if (name == "fruits") return cv::imread(kFruitsPath, cv::IMREAD_COLOR);
    if (name == "messi") return cv::imread(kMessiPath, cv::IMREAD_COLOR);
    const cv::Mat astronaut = cv::imread(kAstronautPath, cv::IMREAD_COLOR);
    if (astronaut.empty() || name == "astronaut") return astronaut;
    if (name == "astronaut640") {
        cv::Mat resized;
        cv::resize(astronaut, resized, cv::Size(640, 480));
        return resized;
    }
    if (name == "mosaic") {
        const cv::Mat messi = cv::imread(kMessiPath, cv::IMREAD_COLOR);
        if (messi.empty()) return cv::Mat();
        cv::Mat mosaic(512, 1060, CV_8UC3, cv::Scalar::all(0));
        astronaut.copyTo(mosaic(cv::Rect(0, 0, astronaut.cols, astronaut.rows)));
        messi.copyTo(mosaic(cv::Rect(512, 0, messi.cols, messi.rows)));
        return mosaic;
    }
    return cv::Mat();
}

struct CascadeDeleter {
    void operator()(CvHaarClassifierCascade* c) const { cvReleaseHaarClassifierCascade(&c); }
};
using Cascade = std::unique_ptr<CvHaarClassifierCascade, CascadeDeleter>;

inline Cascade loadCascade(const std::string& path) {
    return Cascade(static_cast<CvHaarClassifierCascade*>(cvLoad(path.c_str())));
}

// What cvClearMemStorage leaves: no block handed out.
inline bool storageIsEmpty(const CvMemStorage* storage) {
    const int fullBlock = storage->bottom ? storage->block_size - int(sizeof(CvMemBlock)) : 0;
    return storage->top == storage->bottom && storage->free_space == fullBlock;
}

// Runs OpenCV's parallel loops on one thread while it lives. With several
// threads, detectMultiScale collects its candidates in whatever order the
// threads finish, so the order of its grouped faces varies from call to call.
class SingleThreadedOpenCv {
  public:
    SingleThreadedOpenCv() : previous_(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~SingleThreadedOpenCv() { cv::setNumThreads(previous_); }
    SingleThreadedOpenCv(const SingleThreadedOpenCv&) = delete;
    SingleThreadedOpenCv& operator=(const SingleThreadedOpenCv&) = delete;

  private:
    int previous_;
};

}  // namespace haar_test
