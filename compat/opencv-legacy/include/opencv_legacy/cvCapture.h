#pragma once
// The capture calls of OpenCV's C interface (cvCreateCameraCapture,
// cvCreateFileCapture, cvQueryFrame, cvReleaseCapture, cvSetCaptureProperty),
// rebuilt on cv::VideoCapture. OpenCV 4.6 still exports the C names, but only
// as stubs that open nothing, so these are C++ functions of the same names.
// Do not include opencv2/videoio/videoio_c.h beside this header.
#include <opencv2/core/core_c.h>

struct CvCapture;

#ifndef CV_CAP_PROP_POS_FRAMES
#define CV_CAP_PROP_POS_FRAMES 1  // index of the frame to be read next
#endif

// A capture of camera index, or null when it does not open.
CvCapture* cvCreateCameraCapture(int index);
// A capture of a video file or stream URL, or null when it does not open.
CvCapture* cvCreateFileCapture(const char* filename);
// The next frame, owned by the capture and valid until the next call; null
// when there is none (end of file, camera gone) or capture is null.
IplImage* cvQueryFrame(CvCapture* capture);
// Releases *capture (null is fine) and sets it to null.
void cvReleaseCapture(CvCapture** capture);
// Sets a cv::VideoCaptureProperties value; returns 0 when the capture refuses.
int cvSetCaptureProperty(CvCapture* capture, int propertyId, double value);
