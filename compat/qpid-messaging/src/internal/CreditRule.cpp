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
    // A window is topped up by halves, each top-up one flow frame to the broker;
    // a waiting fetch needs more at once only when no credit is out at all.
    const bool starved = view.fetching && view.creditOut == 0;
    if (view.capacity > 0 && !starved && need < std::max(1, view.capacity / 2)) return 0;
    return need;
}

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
