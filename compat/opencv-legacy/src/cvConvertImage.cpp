#include "opencv_legacy/cvConvertImage.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The cv::cvtColor code for src -> dst channels, or -1 for a plain copy.
int conversionCode(int srcChannels, int dstChannels, bool swapRedBlue) {
    switch (srcChannels * 10 + dstChannels) {
        case 11:
            return -1;
        case 13:
            return cv::COLOR_GRAY2BGR;
        case 14:
            return cv::COLOR_GRAY2BGRA;
        case 31:
            return swapRedBlue ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY;
        case 33:
            return swapRedBlue ? cv::COLOR_BGR2RGB : -1;
        case 34:
            return swapRedBlue ? cv::COLOR_BGR2RGBA : cv::COLOR_BGR2BGRA;
        case 41:
            return swapRedBlue ? cv::COLOR_RGBA2GRAY : cv::COLOR_BGRA2GRAY;
        case 43:
            return swapRedBlue ? cv::COLOR_BGRA2RGB : cv::COLOR_BGRA2BGR;
        case 44:
            return swapRedBlue ? cv::COLOR_BGRA2RGBA : -1;
    }
    CV_Error(cv::Error::BadNumChannels, "cvConvertImage: channel counts must be 1, 3 or 4");
}

bool validChannels(int n) {
    return n == 1 || n == 3 || n == 4;
}

}  // namespace

void cvConvertImage(const CvArr* srcArr, CvArr* dstArr, int flags) {
    const cv::Mat src = cv::cvarrToMat(srcArr);
    cv::Mat dst = cv::cvarrToMat(dstArr);  // a header over the caller's pixels
    if (src.size() != dst.size())
        CV_Error(cv::Error::StsUnmatchedSizes, "cvConvertImage: images differ in size");
    if (src.depth() != CV_8U || dst.depth() != CV_8U)
        CV_Error(cv::Error::BadDepth, "cvConvertImage: only 8-bit unsigned images are supported");
    if (!validChannels(src.channels()) || !validChannels(dst.channels()))
        CV_Error(cv::Error::BadNumChannels, "cvConvertImage: channel counts must be 1, 3 or 4");

    // With sizes, depths and channels checked, nothing below reallocates dst.
    const int code = conversionCode(src.channels(), dst.channels(), flags & CV_CVTIMG_SWAP_RB);
    // Work through a temporary when the two share memory, so that no pixel is
    // read after it was overwritten.
    const bool overlap = src.datastart < dst.dataend && dst.datastart < src.dataend;
    cv::Mat out = overlap ? cv::Mat() : dst;
    if (code < 0)
        src.copyTo(out);
    else
        cv::cvtColor(src, out, code);
    if (flags & CV_CVTIMG_FLIP) {
        cv::flip(out, dst, 0);
    } else if (overlap) {
        out.copyTo(dst);
    }
}
