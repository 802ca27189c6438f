/*
 * Finds faces by running the network over each window of a picture and merging the results. find
 * converts the picture to RGB once, lookInto fills the shared input buffer and runs the network
 * for one window, and the candidates of all windows are merged together before they are clipped,
 * rounded and filtered by size. The input buffer and the network are reused from window to window,
 * so one finder must not serve two calls at once.
 */
#include "zanthic/vision/BlazeFaceFinder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace zanthic {
namespace {

// Colour pictures are taken to be in OpenCV's BGR order; an alpha channel is dropped. Any other
// depth or channel count throws a cv::Exception, which leaves find.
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
    // Also clears an earlier problem on success, as the result is assigned either way.
    problem = loadBlazeFaceModel(modelPath, model);
    if (problem) return nullptr;
    return std::unique_ptr<BlazeFaceFinder>(new BlazeFaceFinder(std::move(model), settings));
}

// The anchors and the input read model_, not the parameter, which has been moved from by then;
// this needs model_ to be declared before them in the class.
BlazeFaceFinder::BlazeFaceFinder(BlazeFaceModel model, const BlazeFaceSettings& settings)
    : model_(std::move(model)),
      settings_(settings),
      anchors_(blazeface::anchorCentres(model_.inputSize)),
      input_(model_.inputSize, model_.inputSize, CV_32FC3) {}

std::vector<FoundFace> BlazeFaceFinder::find(const cv::Mat& image) {
    const cv::Mat rgb = toRgb(image);
    std::vector<blazeface::Candidate> candidates;
    for (const blazeface::Window& window : blazeface::windowsFor(rgb.size(), settings_.tiles)) {
        std::vector<blazeface::Candidate> found = lookInto(rgb, window);
        candidates.insert(candidates.end(), found.begin(), found.end());
    }
    const cv::Rect2f frame(0.0f, 0.0f, static_cast<float>(rgb.cols), static_cast<float>(rgb.rows));
    std::vector<FoundFace> faces;
    // Merging across all windows at once is what makes a face seen by two overlapping windows, or
    // by a window and the whole frame, come out once.
    for (const blazeface::Candidate& c : blazeface::weightedSuppression(std::move(candidates))) {
        const cv::Rect2f clipped = c.box & frame;
        // The edges are rounded, not the size: 10.4 to 20.6 becomes 10 to 21, a width of 11.
        const cv::Rect box(cv::Point(static_cast<int>(std::lround(clipped.x)),
                                     static_cast<int>(std::lround(clipped.y))),
                           cv::Point(static_cast<int>(std::lround(clipped.br().x)),
                                     static_cast<int>(std::lround(clipped.br().y))));
        // The minimum of 1 drops boxes that clipping or rounding left empty, even when no minimum
        // size is set.
        if (box.width < std::max(1, settings_.minSize.width) ||
            box.height < std::max(1, settings_.minSize.height))
            continue;
        faces.push_back(FoundFace{box, c.score});
    }
    return faces;
}

// The window's area scaled into the input (aspect kept, centred on black),
// samples x / 127.5 - 1, then the network and its boxes in frame pixels.
std::vector<blazeface::Candidate> BlazeFaceFinder::lookInto(const cv::Mat& rgb,
                                                            const blazeface::Window& window) {
    const int side = model_.inputSize;
    const cv::Rect& area = window.area;
    const cv::Rect into = blazeface::placementOf(area, side);
    cv::Mat resized;
    // Area averaging when shrinking avoids aliasing; linear interpolation serves for enlarging.
    cv::resize(rgb(area), resized, into.size(), 0, 0,
               into.width < area.width ? cv::INTER_AREA : cv::INTER_LINEAR);
    // Black is -1 after the scaling (0 / 127.5 - 1). The whole input is refilled, or the bars
    // beside a narrow area would still show the previous window.
    input_.setTo(cv::Scalar::all(-1.0));
    // The target already has the right size and type, so convertTo writes into input_ itself
    // instead of allocating a new matrix.
    resized.convertTo(input_(into), CV_32F, 1.0 / 127.5, -1.0);

    const int shape[] = {1, side, side, 3};
    // Wraps the samples of input_ without a copy, as one picture of rows, columns and channels;
    // this works because input_ was allocated whole and so has no gaps between rows.
    model_.net.setInput(cv::Mat(4, shape, CV_32F, input_.data));
    std::vector<cv::Mat> outputs;
    model_.net.forward(outputs, model_.outputNames);
    // Scores and boxes of both grids, the fine grid first, as decode takes them.
    std::vector<float> scores(blazeface::kAnchors), boxes(blazeface::kAnchors *
                                                          blazeface::kValuesPerBox);
    const size_t fine = blazeface::kFineAnchors;
    // The outputs come in the order loadBlazeFaceModel gave the names: fine scores, coarse scores,
    // fine boxes, coarse boxes.
    std::copy_n(outputs[0].ptr<float>(), fine, scores.begin());
    std::copy_n(outputs[1].ptr<float>(), blazeface::kAnchors - fine, scores.begin() + fine);
    std::copy_n(outputs[2].ptr<float>(), fine * blazeface::kValuesPerBox, boxes.begin());
    std::copy_n(outputs[3].ptr<float>(), (blazeface::kAnchors - fine) * blazeface::kValuesPerBox,
                boxes.begin() + fine * blazeface::kValuesPerBox);
    return blazeface::placeInFrame(
        blazeface::decode(scores.data(), boxes.data(), anchors_, settings_.scoreThreshold),
        window, into);
}

}  // namespace zanthic
