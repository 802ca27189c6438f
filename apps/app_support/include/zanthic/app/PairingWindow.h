#pragma once
// --pairing-window-frames and --pairing-window-ms, for the programs that pair
// images with their face lists as the display does (display_demo,
// display_web): how many images wait for their lists at once, and how long.
#include <cstdint>
#include <string>

#include "zanthic/app/Options.h"

namespace zanthic {
namespace app {

// Registers both flags; their values go to frames and ms, whose values
// before the parse are the defaults.
void addPairingWindow(Options& options, int32_t* frames, int32_t* ms);
// What is wrong with the values the flags gave, or empty.
std::string pairingWindowProblem(int32_t frames, int32_t ms);

}  // namespace app
}  // namespace zanthic
