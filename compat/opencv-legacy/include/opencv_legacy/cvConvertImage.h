#pragma once
// cvConvertImage, which OpenCV 4 dropped, rebuilt on cv::cvtColor and cv::flip.
#include <opencv2/core/core_c.h>

#ifndef CV_CVTIMG_FLIP
#define CV_CVTIMG_FLIP 1     // flip the image vertically
#define CV_CVTIMG_SWAP_RB 2  // swap the red and blue channels
#endif

// Copies src into dst, converting between 1, 3 (BGR) and 4 (BGRA) channels of
// 8-bit samples, optionally flipped and with red and blue swapped. Both images
// must have the same size. Throws cv::Exception for anything else; dst is never
// reallocated, so it may be a header over memory the caller owns.
void cvConvertImage(const CvArr* src, CvArr* dst, int flags = 0);
