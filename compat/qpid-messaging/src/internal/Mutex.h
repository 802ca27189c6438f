#pragma once
// The connection's lock, its scoped holder and its condition variable: the
// annotated types every lock of the tree uses.
#include "zanthic/common/Mutex.h"

namespace qpid {
namespace messaging {
namespace internal {

using zanthic::common::CondVar;
using zanthic::common::Mutex;
using zanthic::common::MutexLock;

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
