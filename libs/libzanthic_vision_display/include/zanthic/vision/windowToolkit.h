#pragma once
// What the window toolkit behind HighGUI keeps for the thread that shows the
// windows, and must be given back on that same thread.

namespace zanthic {

// Empties the toolkit's pixmap cache, which runs a timer of the showing
// thread: left for the process's exit, it would be destroyed on the main
// thread, and the toolkit says so on standard error. Call on the thread that
// made the windows, after they are destroyed. Does nothing when HighGUI draws
// with another toolkit.
void releaseWindowToolkitCaches();

}  // namespace zanthic
