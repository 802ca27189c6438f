/*
 * Loads a face network from an ONNX file and proves that it is usable by running it.
 * loadBlazeFaceModel first checks the file itself, then parses it, then feeds a blank picture of
 * each supported size until the four outputs have the expected value counts. The size and the
 * output order found this way are stored in the model for the finder to use.
 */
#include "zanthic/vision/BlazeFaceModel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include <opencv2/core/utils/logger.hpp>

namespace zanthic {
namespace {

constexpr const char* kDefaultModelFile = "face_detection_front_128x128_barracuda.onnx";

// OpenCV's own log lines while a file is tried: the problem says what went wrong.
class QuietOpenCvLog {
  public:
    // setLogLevel returns the level it replaces, which the destructor puts back. The level belongs
    // to the whole process, so OpenCV's messages from other threads are silenced meanwhile too.
    QuietOpenCvLog()
        : before_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT)) {}
    ~QuietOpenCvLog() { cv::utils::logging::setLogLevel(before_); }
    // A copy would restore the level a second time, perhaps too early.
    QuietOpenCvLog(const QuietOpenCvLog&) = delete;
    QuietOpenCvLog& operator=(const QuietOpenCvLog&) = delete;

  private:
    cv::utils::logging::LogLevel before_;
};

common::Problem fileProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return common::Problem(path + ": " + std::strerror(errno));
    // Asked before opening, because on Linux opening a folder for reading can succeed and only the
    // read fails.
    if (S_ISDIR(info.st_mode)) return common::Problem(path + ": is a folder, not a network file");
    std::ifstream file(path, std::ios::binary);
    if (!file) return common::Problem(path + ": cannot be read: " + std::strerror(errno));
    if (info.st_size == 0) return common::Problem(path + ": is empty");
    return {};
}

// Which output is which, by the number of values each holds.
bool nameOutputs(const std::vector<cv::Mat>& outputs,
                 const std::vector<std::string>& names, std::vector<std::string>& ordered) {
    if (outputs.size() != 4) return false;
    // The four counts differ (512, 384, 8192 and 6144), so the count alone tells the outputs
    // apart, whatever their names or order in the file. A count that comes twice is refused, since
    // its slot is already filled.
    const std::map<size_t, int> slot{{512, 0}, {384, 1}, {512 * 16, 2}, {384 * 16, 3}};
    ordered.assign(4, std::string());
    for (size_t i = 0; i < outputs.size(); ++i) {
        const auto it = slot.find(outputs[i].total());
        if (it == slot.end() || outputs[i].depth() != CV_32F || !ordered[it->second].empty())
            return false;
        ordered[it->second] = names[i];
    }
    return true;
}

}  // namespace

// model is written only on success; after a problem it is as the caller left it.
common::Problem loadBlazeFaceModel(const std::string& path, BlazeFaceModel& model) {
    if (const common::Problem problem = fileProblem(path)) return problem;
    QuietOpenCvLog quiet;
    cv::dnn::Net net;
    try {
        net = cv::dnn::readNetFromONNX(path);
    } catch (const cv::Exception&) {
        return common::Problem(path + ": not an ONNX network file (OpenCV cannot parse it; "
                                      "truncated or another format)");
    }
    if (net.empty()) return common::Problem(path + ": holds no network");
    const std::vector<std::string> names = net.getUnconnectedOutLayersNames();
    // A network made for another size either throws or gives other counts, and the next size is
    // tried. The blank picture serves only to learn the output sizes; 128 goes first and wins if
    // both would fit.
    for (const int side : {128, 256}) {
        const int shape[] = {1, side, side, 3};
        try {
            net.setInput(cv::Mat(4, shape, CV_32F, cv::Scalar(0)));
            std::vector<cv::Mat> outputs;
            net.forward(outputs, names);
            std::vector<std::string> ordered;
            if (!nameOutputs(outputs, names, ordered)) continue;
            model.net = net;
            model.inputSize = side;
            model.outputNames = ordered;
            return {};
        } catch (const cv::Exception&) {
            // not this input size
        }
    }
    return common::Problem(path +
                           ": not a BlazeFace face detector (it does not take a 128x128 or "
                           "256x256 RGB picture and answer with scores and boxes for 896 anchors)");
}

std::string defaultBlazeFaceModelPath() {
    // Beside the program: PREFIX/bin/program and PREFIX/share/zanthic/models.
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string prefix = ".";
    if (length > 0) {
        std::string exe(self, static_cast<size_t>(length));
        const size_t binSlash = exe.rfind('/');
        // Cuts off the last two parts of the path: /opt/z/bin/detect gives /opt/z. A slash at
        // position 0 is excluded because binSlash - 1 would wrap round and search the whole
        // string. If nothing can be cut, the prefix stays ".", relative to the working directory.
        const size_t prefixSlash = binSlash == std::string::npos || binSlash == 0
                                       ? std::string::npos
                                       : exe.rfind('/', binSlash - 1);
        if (prefixSlash != std::string::npos) prefix = exe.substr(0, prefixSlash);
    }
    return prefix + "/share/zanthic/models/" + kDefaultModelFile;
}

}  // namespace zanthic
