#include "zanthic/vision/BlazeFaceFinder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace zanthic {
namespace {

cv::Mat toRgb(const cv::Mat& image) {
    if (image.depth() != CV_8U)
        CV_Error(cv::Error::StsUnsupportedFormat, "the face network takes 8-bit samples");
    cv::Mat rgb;
    switch (image.channels()) {
        case 1: cv::cvtColor(image, rgb, cv::COLOR_GRAY2RGB); break;
        case 3: cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB); break;
        case 4: cv::cvtColor(image, rgb, cv::COLOR_BGRA2RGB); break;
        default:
            CV_Error(cv::Error::StsUnsupportedFormat,
                     "the face network takes 1, 3 or 4 channels");
    }
    return rgb;
}

}  // namespace

std::unique_ptr<BlazeFaceFinder> BlazeFaceFinder::load(const std::string& modelPath,
                                                       const BlazeFaceSettings& settings,
                                                       common::Problem& problem) {
    BlazeFaceModel model;
    problem = loadBlazeFaceModel(modelPath, model);
    if (problem) return nullptr;
    std::unique_ptr<BlazeFaceNetwork> windows;
    if (!settings.windowModelPath.empty() && settings.windowModelPath != modelPath) {
        BlazeFaceModel windowModel;
        problem = loadBlazeFaceModel(settings.windowModelPath, windowModel);
        if (problem) return nullptr;
        windows = std::make_unique<BlazeFaceNetwork>(std::move(windowModel));
    }
    return std::unique_ptr<BlazeFaceFinder>(new BlazeFaceFinder(
        settings, std::make_unique<BlazeFaceNetwork>(std::move(model)), std::move(windows)));
}

BlazeFaceFinder::BlazeFaceFinder(const BlazeFaceSettings& settings,
                                 std::unique_ptr<BlazeFaceNetwork> whole,
                                 std::unique_ptr<BlazeFaceNetwork> windows)
    : settings_(settings), whole_(std::move(whole)), windows_(std::move(windows)) {}

BlazeFaceNetwork::BlazeFaceNetwork(BlazeFaceModel model)
    : model_(std::move(model)),
      anchors_(blazeface::anchorCentres(model_.inputSize)),
      input_(model_.inputSize, model_.inputSize, CV_32FC3) {}

std::vector<FoundFace> BlazeFaceFinder::find(const cv::Mat& image) {
    const cv::Mat rgb = toRgb(image);
    std::vector<blazeface::Candidate> candidates;
    for (const blazeface::Window& window : blazeface::windowsFor(rgb.size(), settings_.tiles)) {
        BlazeFaceNetwork& network = window.whole || !windows_ ? *whole_ : *windows_;
        std::vector<blazeface::Candidate> found =
            network.lookInto(rgb, window, settings_.scoreThreshold);
        candidates.insert(candidates.end(), found.begin(), found.end());
    }
    const cv::Rect2f frame(0.0f, 0.0f, static_cast<float>(rgb.cols), static_cast<float>(rgb.rows));
    std::vector<FoundFace> faces;
    for (const blazeface::Candidate& c : blazeface::weightedSuppression(std::move(candidates))) {
        // The first look's box is kept: the second's frames the face no better.
        if (settings_.secondLook > 0.0f &&
            (windows_ ? *windows_ : *whole_).secondLook(rgb, c.box) < settings_.secondLook)
            continue;
        const cv::Rect2f clipped = c.box & frame;
        const cv::Rect box(cv::Point(static_cast<int>(std::lround(clipped.x)),
                                     static_cast<int>(std::lround(clipped.y))),
                           cv::Point(static_cast<int>(std::lround(clipped.br().x)),
                                     static_cast<int>(std::lround(clipped.br().y))));
        if (box.width < std::max(1, settings_.minSize.width) ||
            box.height < std::max(1, settings_.minSize.height))
            continue;
        faces.push_back(FoundFace{box, c.score});
    }
    return faces;
}

// The window's area scaled into the input, then the network and its boxes
// in frame pixels.
std::vector<blazeface::Candidate> BlazeFaceNetwork::lookInto(const cv::Mat& rgb,
                                                             const blazeface::Window& window,
                                                             float minScore) {
    const cv::Rect into = fillInput(rgb(window.area));
    return blazeface::placeInFrame(run(minScore), window, into);
}

// A picture of the face alone, 3 times its side around it (black beyond the
// frame), seen again: the best score of a box near its centre and not tiny.
float BlazeFaceNetwork::secondLook(const cv::Mat& rgb, const cv::Rect2f& face) {
    const cv::Point2f centre = (face.tl() + face.br()) * 0.5f;
    const int side = std::max(1, static_cast<int>(std::lround(
                                     blazeface::kSecondLookScale * std::max(face.width, face.height))));
    const cv::Rect around(static_cast<int>(std::lround(centre.x - side / 2.0f)),
                          static_cast<int>(std::lround(centre.y - side / 2.0f)), side, side);
    cv::Mat square(side, side, rgb.type(), cv::Scalar::all(0));
    const cv::Rect inFrame = around & cv::Rect(0, 0, rgb.cols, rgb.rows);
    if (inFrame.area() > 0) rgb(inFrame).copyTo(square(inFrame - around.tl()));
    fillInput(square);
    return blazeface::bestNearCentre(run(0.0f), model_.inputSize);
}

// picture scaled into the input (aspect kept, centred on black), samples
// x / 127.5 - 1; where it went.
cv::Rect BlazeFaceNetwork::fillInput(const cv::Mat& picture) {
    const cv::Rect into = blazeface::placementOf(cv::Rect(cv::Point(), picture.size()),
                                                 model_.inputSize);
    cv::Mat resized;
    cv::resize(picture, resized, into.size(), 0, 0,
               into.width < picture.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
    input_.setTo(cv::Scalar::all(-1.0));
    resized.convertTo(input_(into), CV_32F, 1.0 / 127.5, -1.0);
    return into;
}

// The network on the input; the candidates at or above minScore, in input pixels.
std::vector<blazeface::Candidate> BlazeFaceNetwork::run(float minScore) {
    const int side = model_.inputSize;
    const int shape[] = {1, side, side, 3};
    model_.net.setInput(cv::Mat(4, shape, CV_32F, input_.data));
    std::vector<cv::Mat> outputs;
    model_.net.forward(outputs, model_.outputNames);
    // Scores and boxes of both grids, the fine grid first, as decode takes them.
    std::vector<float> scores(blazeface::kAnchors), boxes(blazeface::kAnchors *
                                                          blazeface::kValuesPerBox);
    const size_t fine = blazeface::kFineAnchors;
    std::copy_n(outputs[0].ptr<float>(), fine, scores.begin());
    std::copy_n(outputs[1].ptr<float>(), blazeface::kAnchors - fine, scores.begin() + fine);
    std::copy_n(outputs[2].ptr<float>(), fine * blazeface::kValuesPerBox, boxes.begin());
    std::copy_n(outputs[3].ptr<float>(), (blazeface::kAnchors - fine) * blazeface::kValuesPerBox,
                boxes.begin() + fine * blazeface::kValuesPerBox);
    return blazeface::decode(scores.data(), boxes.data(), anchors_, minScore);
}

}  // namespace zanthic
