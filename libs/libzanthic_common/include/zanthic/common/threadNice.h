#pragma once
// Makes the calling thread nicer than the rest of its process, so that the
// process's other threads come first when they share a core with it. A
// detector that does its work on one thread and takes frames in on others
// (the messaging layer's, a drain's) must take them in at the rate they
// come, or they pile up on the broker; the work can wait a little.
//
// Linux keeps a nice value per thread, and threads started from this one
// inherit it. A thread may always grow nicer, never less nice again without
// privilege.
//
// Threads: acts on the calling thread only.
#include "zanthic/common/Problem.h"

namespace zanthic {
namespace common {

// Adds by (0 to 19) to the calling thread's nice value, up to 19; nothing
// for 0. A problem when the value cannot be read or set.
Problem makeThisThreadNicer(int by);

}  // namespace common
}  // namespace zanthic
