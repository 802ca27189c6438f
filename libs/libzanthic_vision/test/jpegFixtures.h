#pragma once
// JPEG streams of kinds our encoder never makes, written with libjpeg at test
// time: progressive with a chosen number of scans, and arithmetic-coded.
#include <vector>

#include <opencv2/core.hpp>

namespace zanthic {
namespace testing {

enum class JpegKind {
    baseline,          // Huffman, one interleaved scan (what TurboJPEG's tjCompress2 makes)
    progressive,       // libjpeg's standard progressive script (10 scans in colour)
    progressiveScans,  // progressive, exactly `scans` scans (at most maxProgressiveScans)
    arithmetic,        // sequential, arithmetic-coded
};

// The most scans a progressiveScans stream of 3 components can have here.
constexpr int kMaxProgressiveScans = 1 + 63 * 3 * 2;

// image (8-bit BGR or grey) as a JPEG stream of kind at quality.
std::vector<unsigned char> libjpegStream(const cv::Mat& image, int quality, JpegKind kind,
                                         int scans = 0);

}  // namespace testing
}  // namespace zanthic
