#pragma once
// The arithmetic around the BlazeFace network, free of OpenCV's dnn module:
// the windows of a frame it looks at, the boxes its outputs describe, and the
// weighted non-maximum suppression that merges them.
//
// The network takes an S x S RGB picture (S = 128 or 256) and answers for 896
// anchors: a 16 x 16 grid with 2 anchors a cell, then an 8 x 8 grid with 6. An
// anchor's centre is ((x + 0.5) / cells * S, (y + 0.5) / cells * S); its box
// is centred at anchor + (r0, r1) with size (r2, r3), in input pixels; its
// score is the sigmoid of its raw value. r4 to r15, six key points, are not used.
//
// Threads: any; nothing is shared. Exception boundary: none; nothing throws
// but std::bad_alloc.
#include <vector>

#include <opencv2/core/types.hpp>

namespace zanthic {
namespace blazeface {

constexpr int kAnchors = 896;       // 16*16*2 + 8*8*6
constexpr int kFineAnchors = 512;   // the 16 x 16 grid's
constexpr int kValuesPerBox = 16;   // box (4) and six key points (12)
constexpr float kMergeOverlap = 0.3f;  // IoU at which boxes are one face

struct Candidate {
    cv::Rect2f box;  // in the frame's pixels once placed
    float score;
};

// One picture the network is given: an area of the frame, scaled to fit the
// input (aspect kept, centred, the rest black).
struct Window {
    cv::Rect area;
    // Whether each side of the area is the frame's own edge (left, top, right,
    // bottom): a face cut by any other side is left to a window that holds it.
    bool atEdge[4];
};

// The windows for tiles (0 = the whole frame; N = N x N areas overlapping by
// half, covering the frame; an N beyond the frame's shorter side shrinks to it).
std::vector<Window> windowsFor(cv::Size frame, const std::vector<int>& tiles);

// The anchors' centres for an input of side inputSize, in the outputs' order.
std::vector<cv::Point2f> anchorCentres(int inputSize);

// The candidates at or above minScore, from raw scores (kAnchors) and box
// values (kAnchors x kValuesPerBox, fine grid first), boxes in input pixels.
std::vector<Candidate> decode(const float* scores, const float* boxes,
                              const std::vector<cv::Point2f>& anchors, float minScore);

// Where window's area goes in an input of side inputSize: scaled to fit with
// its aspect kept, centred.
cv::Rect placementOf(const cv::Rect& area, int inputSize);

// Candidates found in the input picture, whose part `placed` shows window's
// area, moved into frame pixels; those cut by a side of the window that is not
// the frame's edge are dropped.
std::vector<Candidate> placeInFrame(const std::vector<Candidate>& inInput, const Window& window,
                                    const cv::Rect& placed);

// Merges candidates of one face: best first, each kept box the score-weighted
// mean of the boxes that overlap it by kMergeOverlap or more; its score the best.
std::vector<Candidate> weightedSuppression(std::vector<Candidate> candidates);

float intersectionOverUnion(const cv::Rect2f& a, const cv::Rect2f& b);

}  // namespace blazeface
}  // namespace zanthic
