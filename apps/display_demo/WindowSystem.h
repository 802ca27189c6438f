#pragma once
// Whether the window that shows the pictures can open: HighGUI's window
// needs an X server, and without one it opens nothing, or ends the process
// at the first picture.
#include <string>

namespace zanthic {
namespace demo {

// Why no window can open here ("no DISPLAY is set", "cannot open the X
// display :5"), or empty when the X server answers.
std::string windowSystemProblem();

}  // namespace demo
}  // namespace zanthic
