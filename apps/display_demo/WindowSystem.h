#pragma once
// Whether the window that shows the pictures can open: HighGUI's window
// needs an X server, and without one it opens nothing, or ends the process
// at the first picture.
#include "zanthic/common/Problem.h"

namespace zanthic {
namespace demo {

// Why no window can open here ("no DISPLAY is set", "cannot open the X
// display :5"), or none when the X server answers.
common::Problem windowSystemProblem();

}  // namespace demo
}  // namespace zanthic
