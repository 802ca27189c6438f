#include "opencv_legacy/cvCapture.h"

#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

struct CvCapture {
    cv::VideoCapture capture;
    cv::Mat frame;    // the last frame read; the capture reuses its buffer
    IplImage header;  // what cvQueryFrame hands out, over frame's pixels
};

namespace {

template <class Source>
CvCapture* open(const Source& source, int api) {
    std::unique_ptr<CvCapture> capture(new CvCapture());
    if (!capture->capture.open(source, api) || !capture->capture.isOpened()) return nullptr;
    return capture.release();
}

}  // namespace

CvCapture* cvCreateCameraCapture(int index) {
    return open(index, cv::CAP_ANY);
}

// Tries the backends that read files and streams, in OpenCV's order, except
// gphoto2: for a name that nothing else opens it goes looking for USB cameras.
CvCapture* cvCreateFileCapture(const char* filename) {
    if (!filename) return nullptr;
    for (cv::VideoCaptureAPIs api : cv::videoio_registry::getStreamBackends()) {
        if (api == cv::CAP_GPHOTO2) continue;
        if (CvCapture* capture = open(std::string(filename), api)) return capture;
    }
    return nullptr;
}

IplImage* cvQueryFrame(CvCapture* capture) {
    if (!capture || !capture->capture.read(capture->frame) || capture->frame.empty())
        return nullptr;
    capture->header = cvIplImage(capture->frame);
    return &capture->header;
}

void cvReleaseCapture(CvCapture** capture) {
    if (!capture) return;
    delete *capture;
    *capture = nullptr;
}

int cvSetCaptureProperty(CvCapture* capture, int propertyId, double value) {
    return capture && capture->capture.set(propertyId, value) ? 1 : 0;
}
