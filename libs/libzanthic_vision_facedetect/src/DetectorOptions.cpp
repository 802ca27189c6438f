/*
 * Offers the face detector's settings as command-line options and turns them into a checked
 * configuration. addTo sets defaults and binds the options to the fields of the configuration,
 * apply then fills in and checks what the options left, and describe puts the result into words.
 * The tile list is the exception: it is held as text in this object until apply parses it, so the
 * same object must serve both calls.
 */
#include "zanthic/vision/DetectorOptions.h"

#include <sstream>

#include "opencv_legacy/haarCascade.h"
#include "zanthic/vision/BlazeFaceModel.h"

namespace zanthic {

// Overwrites whatever the configuration held in the Haar fields with the defaults. The options are
// given the addresses of config's fields and of tiles_, so both objects must stay in place until
// the options have been read.
void DetectorOptions::addTo(app::Options& options, FaceDetectConfig& config) {
    config.cascadePath = defaultFaceCascadePath();
    config.scaleFactor = 1.1;
    config.minNeighbors = 3;
    config.flags = CV_HAAR_SCALE_IMAGE;
    config.minWidth = 30;
    config.minHeight = 30;
    options.addString("detector", "haar|blazeface",
                      "what finds the faces: the Haar cascade (haar) or the BlazeFace network "
                      "(blazeface)",
                      &config.detector);
    options.addString("cascade", "PATH", "Haar or LBP cascade file", &config.cascadePath);
    options.addDouble("scale-factor", "F", "step between searched scales, greater than 1",
                      &config.scaleFactor);
    options.addInt("min-neighbors", "N", "overlapping detections a face needs",
                   &config.minNeighbors);
    options.addInt("flags", "N",
                   "sum of 1 (Canny pruning), 2 (scale the image), 4 (biggest face only), 8 "
                   "(rough search)",
                   &config.flags);
    options.addSize("min-size", "smallest face searched for (with blazeface: kept)",
                    &config.minWidth, &config.minHeight);
    options.addString("model", "PATH",
                      "with blazeface: the network file (default: the installed " +
                          defaultBlazeFaceModelPath() + ")",
                      &config.modelPath);
    options.addDouble("score-threshold", "T",
                      "with blazeface: the score (0 to 1) a face must reach", &config.scoreThreshold);
    options.addString("tiles", "LIST",
                      "with blazeface: the windows the network looks at, comma-separated: 0 = the "
                      "whole frame, N = N x N-pixel windows overlapping by half (e.g. 0,320,213)",
                      &tiles_);
}

// Call it after the options are read. It changes config as well as checking it: an empty model
// path becomes the installed file, whichever detector is chosen. The tile list is likewise checked
// with haar too.
common::Problem DetectorOptions::apply(FaceDetectConfig& config) const {
    if (config.detector != "haar" && config.detector != "blazeface")
        return common::Problem("--detector must be haar or blazeface, not '" + config.detector +
                               "'");
    if (config.modelPath.empty()) config.modelPath = defaultBlazeFaceModelPath();
    if (const common::Problem problem = parseTiles(tiles_, config.tiles))
        return common::Problem("--tiles '" + tiles_ + "': " + problem.message());
    return {};
}

std::string DetectorOptions::describe(const FaceDetectConfig& config) {
    std::ostringstream text;
    // Every other detector name is described as a cascade; apply lets only haar through besides
    // blazeface.
    if (config.detector == "blazeface") {
        text << "network " << config.modelPath << ", score threshold " << config.scoreThreshold
             << ", tiles ";
        for (size_t i = 0; i < config.tiles.size(); ++i)
            text << (i ? "," : "") << config.tiles[i];
        text << ", minimum " << config.minWidth << "x" << config.minHeight;
    } else {
        text << "cascade " << config.cascadePath << ", scale factor " << config.scaleFactor << ", "
             << config.minNeighbors << " neighbours, flags " << config.flags << ", minimum "
             << config.minWidth << "x" << config.minHeight;
    }
    return text.str();
}

// Parses a list such as "0,320,213" into its numbers in the order given, repeats included. On a
// problem tiles keeps its former value, because the result is assigned only at the end.
common::Problem parseTiles(const std::string& text, std::vector<int32_t>& tiles) {
    std::vector<int32_t> parsed;
    std::stringstream items(text);
    std::string item;
    const common::Problem bad("give window sizes in pixels separated by commas, 0 for the whole "
                              "frame");
    // A trailing comma needs its own test: getline reads "0,320," as two items and reports no
    // empty third one. Empty text would give no items at all, and so no windows.
    if (text.empty() || text.back() == ',') return bad;
    while (std::getline(items, item, ',')) {
        // Digits only, so signs and spaces are refused ("0, 320" fails), and an empty item catches
        // a leading or doubled comma. The limit of five digits keeps the value at 99999 or less,
        // so stoi cannot overflow.
        if (item.empty() || item.size() > 5 || item.find_first_not_of("0123456789") != std::string::npos)
            return bad;
        parsed.push_back(std::stoi(item));
    }
    tiles = parsed;
    return {};
}

}  // namespace zanthic
