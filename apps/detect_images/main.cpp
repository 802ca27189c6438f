// detect_images: runs the face detector, with the settings facedetect_host
// takes, on image files, and prints one JSON object a line:
//   {"image": PATH, "faces": [{"x":..,"y":..,"width":..,"height":..,"score":..}], "ms": T}
// (score null for the cascade). --draw DIR writes each picture with its boxes.
// A file that does not read is said on its line ("error") and makes the
// status 1 at the end; a bad setting or network file is status 2.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "zanthic/app/Options.h"
#include "zanthic/common/jsonText.h"
#include "zanthic/vision/DetectorSettings.h"
#include "zanthic/vision/FaceDetectConfig.h"
#include "zanthic/vision/FaceFinder.h"

namespace {

std::string jsonLine(const std::string& path, const std::vector<zanthic::FoundFace>& faces,
                     double milliseconds) {
    std::string line = "{\"image\": " + zanthic::common::jsonString(path) + ", \"faces\": [";
    for (size_t i = 0; i < faces.size(); ++i) {
        const zanthic::FoundFace& f = faces[i];
        char score[32] = "null";
        if (f.score) std::snprintf(score, sizeof score, "%.4f", static_cast<double>(*f.score));
        line += (i ? ", " : "") + std::string("{\"x\": ") + std::to_string(f.box.x) +
                ", \"y\": " + std::to_string(f.box.y) + ", \"width\": " +
                std::to_string(f.box.width) + ", \"height\": " + std::to_string(f.box.height) +
                ", \"score\": " + score + "}";
    }
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", milliseconds);
    return line + "], \"ms\": " + ms + "}";
}

// The picture with a box and its score over each face, into dir.
bool draw(const std::string& dir, const std::string& path, cv::Mat image,
          const std::vector<zanthic::FoundFace>& faces) {
    for (const zanthic::FoundFace& f : faces) {
        cv::rectangle(image, f.box, cv::Scalar(0, 255, 0), 2);
        if (f.score)
            cv::putText(image, cv::format("%.2f", static_cast<double>(*f.score)),
                        f.box.tl() + cv::Point(0, -4), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                        cv::Scalar(0, 255, 0), 1);
    }
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return cv::imwrite(dir + "/" + name + ".png", image);
}

}  // namespace

int main(int argc, char** argv) {
    FaceDetectConfig config{};
    zanthic::app::Options options(
        "detect_images",
        "Finds the faces in image files with the detector facedetect_host would use, and\n"
        "prints one JSON object a line: the image, its faces (x, y, width, height, score;\n"
        "score null for the cascade) and the milliseconds the detection took.");
    zanthic::DetectorSettings detector;
    detector.addTo(options, config);
    std::string drawDir;
    options.addString("draw", "DIR", "also write each picture with its boxes to DIR (as NAME.png)",
                      &drawDir);
    options.setPositional("IMAGE...", 1, 1u << 20);
    options.addEpilogue(
        "Exit status: 0 when every image was read, 1 when one was not (said on its line),\n"
        "2 for a bad setting or network file.");
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    zanthic::common::Problem problem = detector.problem(config);
    if (problem) return options.usageError(problem);
    std::unique_ptr<zanthic::FaceFinder> finder = zanthic::makeFaceFinder(config, problem);
    if (!finder) return options.usageError(problem);
    // OpenCV's own warnings (an unreadable file) would mix with the lines.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);

    int status = 0;
    for (const std::string& path : options.positional()) {
        cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
        if (image.empty()) {
            std::cout << "{\"image\": " << zanthic::common::jsonString(path)
                      << ", \"error\": \"not an image that can be read\"}" << std::endl;
            status = 1;
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const std::vector<zanthic::FoundFace> faces = finder->find(image);
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        std::cout << jsonLine(path, faces, ms) << std::endl;
        if (!drawDir.empty() && !draw(drawDir, path, image, faces)) {
            std::cerr << "detect_images: could not write a picture into " << drawDir << std::endl;
            status = 1;
        }
    }
    return status;
}
