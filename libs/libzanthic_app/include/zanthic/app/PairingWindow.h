#pragma once
// --pairing-window-ms, --pairing-window-mb and --pairing-window-frames, for
// the programs that pair images with their face lists as the display does
// (display_demo, display_web): how long an image waits for its list, and
// what the waiting images may hold, in bytes and in number.
#include <cstdint>
#include <string>

#include "zanthic/app/Options.h"

namespace zanthic {
namespace app {

// Registers the flags; their values go to frames, ms and mebibytes, whose
// values before the parse are the defaults.
void addPairingWindow(Options& options, int32_t* frames, int32_t* ms, int32_t* mebibytes);
// What is wrong with the values the flags gave, or none.
Problem pairingWindowProblem(int32_t frames, int32_t ms, int32_t mebibytes);
// The budget in bytes that --pairing-window-mb gave.
inline int64_t pairingWindowBytes(int32_t mebibytes) {
    return int64_t{mebibytes} << 20;
}
// The flag's value for a budget in bytes, rounded up.
inline int32_t pairingWindowMebibytes(int64_t bytes) {
    return static_cast<int32_t>((bytes + (int64_t{1} << 20) - 1) >> 20);
}

}  // namespace app
}  // namespace zanthic
