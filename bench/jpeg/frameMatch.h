#pragma once
// Whether two detections of one frame found the same faces.
#include <vector>

#include <opencv2/core.hpp>

// True when both hold as many rectangles and each of a pairs with its own one
// of b at intersection over union minIoU or more.
bool sameFaces(const std::vector<cv::Rect>& a, const std::vector<cv::Rect>& b, double minIoU);
