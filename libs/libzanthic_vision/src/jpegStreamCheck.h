#pragma once
// A look at a JPEG stream's markers before it is decoded: what kind of frame
// it codes and how many scans it has, found in one bounded pass over its bytes
// (no entropy data is decoded). Streams whose decoding would cost far more
// than their bytes are refused here, before the decoder sees them.
#include <cstddef>
#include <cstdint>

#include "zanthic/common/Problem.h"
#include "zanthic/vision/jpegImage.h"

namespace zanthic {
namespace vision {

// Why decoding the size bytes at data, which code pixels pixels, would cost
// more than limits allow, or none. Refused: frames that are not baseline,
// extended or progressive Huffman-coded (arithmetic, lossless, hierarchical),
// more scans than limits.scans, and more pixels per byte than
// limits.pixelsPerByte. Streams that are damaged otherwise are left to the
// decoder, which refuses them.
common::Problem jpegCostProblem(const unsigned char* data, size_t size, int64_t pixels,
                                const JpegCostLimits& limits);

}  // namespace vision
}  // namespace zanthic
