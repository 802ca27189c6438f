#include "zanthic/vision/FaceDetectConfig.h"

#include <cmath>
#include <sstream>

#include "opencv_legacy/haarCascade.h"
#include "zanthic/topology.h"

namespace zanthic {

common::Problem faceDetectConfigProblem(const FaceDetectConfig& config) {
    if (config.imageAddress.empty()) return common::Problem("the image address is empty");
    if (config.regionsAddress.empty()) return common::Problem("the regions address is empty");
    if (config.cascadePath.empty()) return common::Problem("no cascade file is given");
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
    if (config.poolSenderIdleSeconds < 1 || config.poolSenderIdleSeconds > 86400)
        return common::Problem("the idle time of a camera's face topic must be 1 to 86400 seconds");
    if (config.detectionNice < 0 || config.detectionNice > 19)
        return common::Problem("the detection's nice value must be 0 to 19");
    return {};
}

std::string defaultFaceCascadePath() {
    return std::string(ZANTHIC_OPENCV_DATA_DIR) + "/haarcascades/haarcascade_frontalface_alt.xml";
}

common::Problem parsePoolSenders(const std::string& list, FaceDetectConfig& config) {
    if (list.empty()) return {};
    const common::Problem bad("--pool-senders '" + list +
                              "': give user names separated by commas (ID=USER for a "
                              "camera's own user)");
    if (list.back() == ',' || list.find_first_of(" \t") != std::string::npos) return bad;
    std::vector<std::string> users;
    std::map<std::string, std::string> cameras;
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            if (item.empty()) return bad;
            users.push_back(item);
            continue;
        }
        const std::string id = item.substr(0, equals), user = item.substr(equals + 1);
        if (user.empty() || user.find('=') != std::string::npos) return bad;
        if (const common::Problem problem = topology::sourceIdProblem(id))
            return common::Problem("--pool-senders '" + item + "': " + problem.message());
        if (!cameras.emplace(id, user).second)
            return common::Problem("--pool-senders: camera '" + id + "' is given twice");
    }
    config.poolSenders.insert(config.poolSenders.end(), users.begin(), users.end());
    config.poolCameraSenders.insert(cameras.begin(), cameras.end());
    return {};
}

}  // namespace zanthic
