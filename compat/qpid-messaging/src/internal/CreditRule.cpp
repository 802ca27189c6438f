#include "internal/CreditRule.h"

#include <algorithm>

namespace qpid {
namespace messaging {
namespace internal {

int creditToGrant(const CreditView& view) {
    const int target = std::max(view.capacity, view.fetching ? 1 : 0);
    const int held = view.capacity > 0 ? view.unacknowledged : 0;
    const int need = target - view.creditOut - view.arrived - held;
    if (need <= 0) return 0;
    if (view.capacity == 0) return need;
    // Each top-up is a flow frame to the broker. A window is topped up by
    // halves; a waiting fetch tops it up by quarters, so that the broker keeps
    // enough credit to send on while the next flow is on its way, and at once
    // when no credit is out at all.
    if (view.fetching && view.creditOut == 0) return need;
    const int step = view.fetching ? view.capacity / 4 : view.capacity / 2;
    return need < std::max(1, step) ? 0 : need;
}

int creditToAdd(int granted, int brokerCredit) {
    return granted + std::max(0, -brokerCredit);
}

int creditOutstanding(int linkCredit, int notYetAdded) {
    return std::max(0, linkCredit) + notYetAdded;
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
