#pragma once
// cvLoad, cvHaarDetectObjects and CvHaarClassifierCascade, which OpenCV 4
// dropped, rebuilt on cv::CascadeClassifier. Detection gives the rectangles of
// cv::CascadeClassifier::detectMultiScale with the same parameters, in its order.
#include <string>

#include <opencv2/core/core_c.h>
#include <opencv2/objdetect.hpp>

#ifndef CV_HAAR_DO_CANNY_PRUNING
#define CV_HAAR_DO_CANNY_PRUNING 1
#define CV_HAAR_SCALE_IMAGE 2
#define CV_HAAR_FIND_BIGGEST_OBJECT 4
#define CV_HAAR_DO_ROUGH_SEARCH 8
#endif

// A loaded cascade (Haar or LBP). OpenCV 4 declares the name but no longer
// defines it; only this stand-in makes and reads it.
struct CvHaarClassifierCascade {
    cv::CascadeClassifier classifier;
    std::string name;  // the file's top-level node, what cvLoad's realName points at
};

// Reads a cascade file. Returns a new CvHaarClassifierCascade (release it with
// cvReleaseHaarClassifierCascade), or null when the file is missing, unreadable
// or holds no cascade. Cascades live outside any storage, so memstorage is not
// used. A non-empty name must match the file's top-level node; *realName (when
// given) is set to that node's name, held by the cascade, or to null.
void* cvLoad(const char* filename, CvMemStorage* memstorage = nullptr, const char* name = nullptr,
             const char** realName = nullptr);

// Releases a cascade from cvLoad and nulls the pointer; a null cascade is ignored.
void cvReleaseHaarClassifierCascade(CvHaarClassifierCascade** cascade);

// Finds the objects of cascade in image (8-bit, 1, 3 or 4 channels) and returns
// a new sequence of CvRect in storage; it lives until the storage is cleared.
// Throws cv::Exception for a null image, cascade or storage, or an image that
// the classifier cannot search.
CvSeq* cvHaarDetectObjects(const CvArr* image, CvHaarClassifierCascade* cascade,
                           CvMemStorage* storage, double scaleFactor = 1.1, int minNeighbors = 3,
                           int flags = 0, CvSize minSize = cvSize(0, 0));
