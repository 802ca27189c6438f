#pragma once
// A BlazeFace network file, loaded by OpenCV's dnn module and checked before
// use: the file must read, parse as an ONNX network, take an NHWC picture of
// 128 x 128 or 256 x 256 RGB samples and answer with the four outputs of a
// BlazeFace face detector (scores and boxes for 512 and 384 anchors).
//
// Threads: a model is used by one thread at a time; each detecting thread
// loads its own. Exception boundary: loadBlazeFaceModel catches OpenCV's
// errors and says them as the problem; nothing else is caught.
#include <string>

#include <opencv2/dnn.hpp>

#include "zanthic/common/Problem.h"

namespace zanthic {

struct BlazeFaceModel {
    cv::dnn::Net net;
    int inputSize = 0;  // S of the S x S input
    std::vector<std::string> outputNames;  // scores 512, scores 384, boxes 512, boxes 384
};

// Loads and checks the file at path into model; the problem names the path
// and what is wrong with it (missing, unreadable, not ONNX, not BlazeFace).
common::Problem loadBlazeFaceModel(const std::string& path, BlazeFaceModel& model);

// The network file installed with the program: face_detection_front_128x128
// under share/zanthic/models beside the program's prefix, or the folder named
// by ZANTHIC_MODEL_DIR.
std::string defaultBlazeFaceModelPath();

}  // namespace zanthic
