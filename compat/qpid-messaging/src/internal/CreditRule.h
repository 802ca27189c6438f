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

// What to add to a link's credit so that the broker has `granted` more than
// it has now, given brokerCredit: the link's credit less the deliveries Proton
// read and has not yet handed on. A broker may send more deliveries than the
// credit allowed (RabbitMQ does when a flow crosses deliveries already on
// their way), which leaves brokerCredit below zero; a flow frame carries
// brokerCredit after the add, so the shortfall is made up first, else the
// broker would get less than granted, or a negative count that it reads as
// some four billion.
int creditToAdd(int granted, int brokerCredit);

// The credit out once the adds still pending are made: what the link holds as
// Proton counts it (none if below zero; deliveries read and not yet handed on
// count until they are) and what was granted but not yet added.
int creditOutstanding(int linkCredit, int notYetAdded);

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
