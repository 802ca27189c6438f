#pragma once
// How much credit a receiver grants, given what it has out and holds.

namespace qpid {
namespace messaging {
namespace internal {

struct CreditView {
    int capacity = 0;        // prefetch window; 0: one credit per waiting fetch
    int creditOut = 0;       // granted and not yet used by the broker
    int arrived = 0;         // received, not yet fetched
    int unacknowledged = 0;  // fetched, not yet acknowledged
    bool fetching = false;   // a fetch waits for a message
};

// The credit to add now, 0 for none. Without a window one credit goes out per
// waiting fetch; if its time-out passes the credit stays out, and the message
// it brings waits for the next fetch. A window counts what the application
// holds unacknowledged too, so that a receiver never holds more than its
// capacity, and is topped up in steps, so that a receiver sends one flow
// frame for several messages rather than one each: by halves, and by
// quarters while a fetch waits, so that the broker keeps credit to send on
// while the flow is on its way.
int creditToGrant(const CreditView& view);

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
