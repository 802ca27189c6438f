/*
 * Binds the face detector's settings to options, completes and checks them after reading, and
 * describes them for people. The values already in the configuration serve as the defaults, so the
 * caller fills it before addTo. Two things are kept in this object between addTo and problem, the
 * tile list as text and whether a minimum size was given, so both calls must go to the same
 * object.
 */
#include "zanthic/vision/DetectorSettings.h"

#include <sstream>

#include "zanthic/vision/BlazeFaceModel.h"

namespace zanthic {

void DetectorSettings::addTo(app::Options& options, FaceDetectConfig& config) {
    // Writes the configured tiles back as text, {0, 320} as "0,320", so that they hold when the
    // option is not given. Clearing first keeps a second call from appending to the first one's
    // list. An empty list gives empty text, which parseTiles refuses unless the option replaces
    // it.
    tiles_.clear();
    for (const int32_t tile : config.tiles) tiles_ += (tiles_.empty() ? "" : ",") + std::to_string(tile);
    options.addChoice<std::string>("detector",
                                   "what finds the faces: the Haar cascade (haar) or the BlazeFace "
                                   "network (blazeface)",
                                   {{"haar", "haar"}, {"blazeface", "blazeface"}}, &config.detector);
    options.addString("cascade", "PATH", "Haar or LBP cascade file", &config.cascadePath);
    options.addDouble("scale-factor", "F", "step between searched scales, greater than 1",
                      &config.scaleFactor);
    options.addInt("min-neighbors", "N", "overlapping detections a face needs",
                   &config.minNeighbors);
    options.addInt("flags", "N",
                   "sum of 1 (Canny pruning), 2 (scale the image), 4 (biggest face only), 8 "
                   "(rough search)",
                   &config.flags);
    // Besides the two sizes, the option gets minSizeGiven_, by which problem tells a chosen size
    // from the default.
    options.addSize("min-size",
                    "smallest face searched for by haar, or kept by blazeface (whose default is " +
                        std::to_string(kNetworkMinSide) + "x" + std::to_string(kNetworkMinSide) +
                        ")",
                    &config.minWidth, &config.minHeight, &minSizeGiven_);
    options.addString("model", "PATH",
                      "with blazeface: the network file (default: the installed " +
                          defaultBlazeFaceModelPath() + ")",
                      &config.modelPath);
    options.addString("window-model", "PATH",
                      "with blazeface: the network for the N x N windows of --tiles (default: "
                      "--model's), e.g. the installed face_detection_front_128x128 file for the "
                      "windows when --model is the installed face_detection_back_256x256 one",
                      &config.windowModelPath);
    options.addDouble("score-threshold", "T",
                      "with blazeface: the score (0 to 1) a face must reach", &config.scoreThreshold);
    options.addDouble("second-look", "T",
                      "with blazeface: look at each face found again, alone in a picture of 3 "
                      "times its side, with the window network, and keep it only when that "
                      "scores T or more (0 = off)",
                      &config.secondLook);
    options.addString("tiles", "LIST",
                      "with blazeface: the windows the network looks at, comma-separated: 0 = the "
                      "whole frame, N = N x N-pixel windows overlapping by half (e.g. 0,320,213)",
                      &tiles_);
}

// Run it once the options are read and before config is used, as it also completes config. The
// path, minimum size and tiles are filled in first because faceDetectorProblem judges the finished
// configuration.
common::Problem DetectorSettings::problem(FaceDetectConfig& config) const {
    if (config.modelPath.empty()) config.modelPath = defaultBlazeFaceModelPath();
    // Without a size on the command line blazeface takes its own minimum for both sides, replacing
    // even a value config held before addTo. With haar that value stays.
    if (config.detector == "blazeface" && !minSizeGiven_)
        config.minWidth = config.minHeight = kNetworkMinSide;
    if (const common::Problem problem = parseTiles(tiles_, config.tiles))
        return common::Problem("--tiles '" + tiles_ + "': " + problem.message());
    return faceDetectorProblem(config);
}

std::string DetectorSettings::describe(const FaceDetectConfig& config) {
    std::ostringstream text;
    if (config.detector == "blazeface") {
        text << "network " << config.modelPath;
        // The window network and the second look are mentioned only when set, so their absence
        // from the text means that --model's network serves the windows too and that no second
        // look is made.
        if (!config.windowModelPath.empty()) text << " (windows " << config.windowModelPath << ")";
        text << ", score threshold " << config.scoreThreshold
             << ", tiles ";
        for (size_t i = 0; i < config.tiles.size(); ++i)
            text << (i ? "," : "") << config.tiles[i];
        text << ", minimum " << config.minWidth << "x" << config.minHeight;
        if (config.secondLook > 0) text << ", second look at " << config.secondLook;
    } else {
        text << "cascade " << config.cascadePath << ", scale factor " << config.scaleFactor << ", "
             << config.minNeighbors << " neighbours, flags " << config.flags << ", minimum "
             << config.minWidth << "x" << config.minHeight;
    }
    return text.str();
}

// Reads comma-separated window sizes, keeping their order and repeats; leading zeros are accepted,
// so "00320" is 320. The caller's list is replaced only when the whole text is good.
common::Problem parseTiles(const std::string& text, std::vector<int32_t>& tiles) {
    std::vector<int32_t> parsed;
    std::stringstream items(text);
    std::string item;
    const common::Problem bad("give window sizes in pixels separated by commas, 0 for the whole "
                              "frame");
    // getline yields no empty item after a final comma, so "320," would pass as 320 without this
    // test.
    if (text.empty() || text.back() == ',') return bad;
    while (std::getline(items, item, ',')) {
        // With at most five characters, all digits, stoi can neither throw nor overflow, and no
        // negative size can come out.
        if (item.empty() || item.size() > 5 || item.find_first_not_of("0123456789") != std::string::npos)
            return bad;
        parsed.push_back(std::stoi(item));
    }
    tiles = parsed;
    return {};
}

}  // namespace zanthic
