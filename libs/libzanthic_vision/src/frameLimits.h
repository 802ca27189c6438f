#pragma once
// The frame-size checks shared by the raw and the JPEG unpacking.
#include <cstdint>
#include <string>

#include "zanthic/common/Problem.h"

namespace zanthic {
namespace vision {

// The frame-size limits of one reading of the setting.
struct FrameLimits {
    int64_t pixels;
    int64_t side;
    int64_t bufferBytes;
};

FrameLimits currentFrameLimits();

// Why a picture of width x height x channels breaks limits, or none when it
// does not. Sizes are worked out in 64 bits so that hostile fields cannot wrap.
common::Problem pictureSizeProblem(int64_t width, int64_t height, int64_t channels,
                                   const FrameLimits& limits);

// Logs "Bad Image Data" with problem, about once a second at most.
void sayBadImageData(const std::string& problem);

}  // namespace vision
}  // namespace zanthic
