#pragma once
// The largest single request made through operator new since the last reset,
// so that a test can tell a refusal that allocated nothing from one that
// allocated and freed a large buffer (which resident-size figures can miss).
#include <cstddef>

namespace zanthic {
namespace testing {

void resetLargestAllocation();
std::size_t largestAllocation();

}  // namespace testing
}  // namespace zanthic
