#include "zanthic/vision/FaceDetectConfig.h"

#include <cmath>

#include "opencv_legacy/haarCascade.h"
#include "zanthic/vision/BlazeFaceFinder.h"
#include "zanthic/vision/HaarFaceFinder.h"

namespace zanthic {

common::Problem faceDetectConfigProblem(const FaceDetectConfig& config) {
    if (config.imageAddress.empty()) return common::Problem("the image address is empty");
    if (config.regionsAddress.empty()) return common::Problem("the regions address is empty");
    if (const common::Problem problem = faceDetectorProblem(config)) return problem;
    if (config.poolSenderIdleSeconds < 1 || config.poolSenderIdleSeconds > 86400)
        return common::Problem("the idle time of a camera's face topic must be 1 to 86400 seconds");
    if (config.detectionNice < 0 || config.detectionNice > 19)
        return common::Problem("the detection's nice value must be 0 to 19");
    return {};
}

common::Problem faceDetectorProblem(const FaceDetectConfig& config) {
    if (config.detector != "haar" && config.detector != "blazeface")
        return common::Problem("the detector must be haar or blazeface, not '" + config.detector +
                               "'");
    const bool network = config.detector == "blazeface";
    if (!network && config.cascadePath.empty()) return common::Problem("no cascade file is given");
    if (network && config.modelPath.empty()) return common::Problem("no network file is given");
    if (!std::isfinite(config.scoreThreshold) || config.scoreThreshold <= 0.0 ||
        config.scoreThreshold >= 1.0)
        return common::Problem("the score threshold must be a number between 0 and 1");
    if (config.tiles.empty() || config.tiles.size() > 8)
        return common::Problem("give 1 to 8 window sizes");
    for (const int32_t tile : config.tiles)
        if (tile != 0 && (tile < 32 || tile > 8192))
            return common::Problem("a window size must be 0 (the whole frame) or 32 to 8192 "
                                   "pixels, not " + std::to_string(tile));
    if (!std::isfinite(config.scaleFactor) || config.scaleFactor <= 1.0)
        return common::Problem("the scale factor must be a number greater than 1");
    if (config.minNeighbors < 0)
        return common::Problem("the minimum number of neighbours must not be negative");
    if (config.flags < 0 || config.flags > (CV_HAAR_DO_CANNY_PRUNING | CV_HAAR_SCALE_IMAGE |
                                            CV_HAAR_FIND_BIGGEST_OBJECT | CV_HAAR_DO_ROUGH_SEARCH))
        return common::Problem(
            "the flags must be a sum of 1 (Canny pruning), 2 (scale image), 4 (biggest "
            "object) and 8 (rough search)");
    if (config.minWidth < 0 || config.minHeight < 0)
        return common::Problem("the minimum face size must not be negative");
    return {};
}

std::unique_ptr<FaceFinder> makeFaceFinder(const FaceDetectConfig& config,
                                           common::Problem& problem) {
    if (config.detector == "blazeface") {
        BlazeFaceSettings settings;
        settings.scoreThreshold = static_cast<float>(config.scoreThreshold);
        settings.tiles.assign(config.tiles.begin(), config.tiles.end());
        settings.minSize = cv::Size(config.minWidth, config.minHeight);
        return BlazeFaceFinder::load(config.modelPath, settings, problem);
    }
    return HaarFaceFinder::load(config.cascadePath, config.scaleFactor, config.minNeighbors,
                                config.flags, cvSize(config.minWidth, config.minHeight), problem);
}

std::string defaultFaceCascadePath() {
    return std::string(ZANTHIC_OPENCV_DATA_DIR) + "/haarcascades/haarcascade_frontalface_alt.xml";
}

}  // namespace zanthic
