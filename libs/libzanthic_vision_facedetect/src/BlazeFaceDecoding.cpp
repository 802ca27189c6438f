/*
 * Turns the raw output of the face network into face boxes in frame pixels. The steps depend on
 * each other in order: windowsFor cuts the frame into square areas, placementOf says where an area
 * lies in the network's input, decode reads scores and boxes against the anchors, placeInFrame
 * maps them back with the same placement, and weightedSuppression merges what several anchors or
 * windows found of one face. The functions keep no state between calls.
 */
#include "zanthic/vision/BlazeFaceDecoding.h"

#include <algorithm>
#include <cmath>

namespace zanthic {
namespace blazeface {
namespace {

// Starts 0, n/2, n, ... and a last one flush with the end, for areas of side n.
std::vector<int> starts(int length, int side) {
    // Expects side to be no larger than length, which windowsFor ensures. For length 480 and side
    // 213 the step is 106, giving 0, 106, 212 and then 267 instead of 318, so that the last area
    // ends exactly at 480.
    std::vector<int> out{0};
    // At least 1, since a side of 1 would halve to 0 and the loop below would never advance.
    const int step = std::max(1, side / 2);
    while (out.back() + side < length) out.push_back(std::min(out.back() + step, length - side));
    return out;
}

// The clamp to ±80 keeps the exponential finite in a float.
float sigmoid(float raw) {
    return 1.0f / (1.0f + std::exp(-std::max(-80.0f, std::min(80.0f, raw))));
}

}  // namespace

std::vector<Window> windowsFor(cv::Size frame, const std::vector<int>& tiles) {
    std::vector<Window> windows;
    for (const int tile : tiles) {
        // A tile of 0 or less stands for the whole frame, whose four sides are all frame edges, so
        // placeInFrame drops none of its boxes as cut.
        if (tile <= 0) {
            windows.push_back(Window{cv::Rect(cv::Point(0, 0), frame), {true, true, true, true}});
            continue;
        }
        // A tile larger than the frame shrinks to the shorter side: 1000 on a 640x480 frame gives
        // 480-pixel squares at x 0 and 160. The flags are in the order left, top, right, bottom,
        // which placeInFrame relies on.
        const int side = std::min({tile, frame.width, frame.height});
        for (const int y : starts(frame.height, side))
            for (const int x : starts(frame.width, side))
                windows.push_back(Window{cv::Rect(x, y, side, side),
                                         {x == 0, y == 0, x + side >= frame.width,
                                          y + side >= frame.height}});
    }
    return windows;
}

// The order must match that of the scores and boxes: 16 x 16 x 2 = 512 fine anchors, then 8 x 8 x
// 6 = 384 coarse ones, row by row. With an input of 128 the first fine centre is at 4, the first
// coarse one at 8.
std::vector<cv::Point2f> anchorCentres(int inputSize) {
    std::vector<cv::Point2f> centres;
    centres.reserve(kAnchors);
    const struct {
        int cells, perCell;
    } grids[] = {{16, 2}, {8, 6}};
    for (const auto& grid : grids)
        for (int y = 0; y < grid.cells; ++y)
            for (int x = 0; x < grid.cells; ++x)
                for (int a = 0; a < grid.perCell; ++a)
                    centres.emplace_back((x + 0.5f) / grid.cells * inputSize,
                                         (y + 0.5f) / grid.cells * inputSize);
    return centres;
}

std::vector<Candidate> decode(const float* scores, const float* boxes,
                              const std::vector<cv::Point2f>& anchors, float minScore) {
    std::vector<Candidate> out;
    for (size_t i = 0; i < anchors.size(); ++i) {
        const float score = sigmoid(scores[i]);
        if (!(score >= minScore)) continue;
        // The first two values are the centre's offset from the anchor, the next two the size, all
        // in input pixels; the rest of the box's values are not read.
        const float* r = boxes + i * kValuesPerBox;
        const float width = r[2], height = r[3];
        if (!(width > 0.0f && height > 0.0f)) continue;
        const cv::Point2f centre = anchors[i] + cv::Point2f(r[0], r[1]);
        out.push_back(
            {cv::Rect2f(centre.x - width / 2, centre.y - height / 2, width, height), score});
    }
    return out;
}

// The longer side fills the input and the shorter is centred: 640x480 into 128 scales by 0.2 to
// 128x96 at (0, 16). The minimum of 1 keeps a very thin area from rounding to nothing.
cv::Rect placementOf(const cv::Rect& area, int inputSize) {
    const double scale = static_cast<double>(inputSize) / std::max(area.width, area.height);
    const int width = std::max(1, static_cast<int>(std::lround(area.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(area.height * scale)));
    return cv::Rect((inputSize - width) / 2, (inputSize - height) / 2, width, height);
}

std::vector<Candidate> placeInFrame(const std::vector<Candidate>& inInput, const Window& window,
                                    const cv::Rect& placed) {
    const cv::Rect2f area(window.area);
    // Taken from the rounded placement, not the ideal scale, so the two axes may differ slightly
    // but undo exactly what the resize did.
    const float scaleX = placed.width / area.width, scaleY = placed.height / area.height;
    std::vector<Candidate> out;
    for (const Candidate& c : inInput) {
        const cv::Rect2f box((c.box.x - placed.x) / scaleX + area.x,
                             (c.box.y - placed.y) / scaleY + area.y, c.box.width / scaleX,
                             c.box.height / scaleY);
        // A box reaching over a side inside the frame is probably part of a face that an
        // overlapping window sees whole, so it is dropped. Over a frame edge it stays, as no other
        // window could see more.
        const bool cut = (!window.atEdge[0] && box.x < area.x) ||
                         (!window.atEdge[1] && box.y < area.y) ||
                         (!window.atEdge[2] && box.br().x > area.br().x) ||
                         (!window.atEdge[3] && box.br().y > area.br().y);
        if (!cut) out.push_back({box, c.score});
    }
    return out;
}

float intersectionOverUnion(const cv::Rect2f& a, const cv::Rect2f& b) {
    const float common = (a & b).area();
    const float all = a.area() + b.area() - common;
    return all > 0.0f ? common / all : 0.0f;
}

std::vector<Candidate> weightedSuppression(std::vector<Candidate> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<Candidate> kept;
    std::vector<bool> taken(candidates.size(), false);
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (taken[i]) continue;
        float weight = 0.0f, x = 0.0f, y = 0.0f, right = 0.0f, bottom = 0.0f;
        for (size_t j = i; j < candidates.size(); ++j) {
            if (taken[j] ||
                intersectionOverUnion(candidates[i].box, candidates[j].box) < kMergeOverlap)
                continue;
            taken[j] = true;
            const Candidate& c = candidates[j];
            weight += c.score;
            x += c.score * c.box.x;
            y += c.score * c.box.y;
            right += c.score * c.box.br().x;
            bottom += c.score * c.box.br().y;
        }
        // Nothing was summed, as with a box of no area (its overlap even with itself is 0) or
        // scores of 0; the leader is kept as it is rather than divided by zero.
        if (!(weight > 0.0f)) {
            kept.push_back(candidates[i]);
            continue;
        }
        kept.push_back({cv::Rect2f(cv::Point2f(x / weight, y / weight),
                                   cv::Point2f(right / weight, bottom / weight)),
                        candidates[i].score});
    }
    return kept;
}

}  // namespace blazeface
}  // namespace zanthic
