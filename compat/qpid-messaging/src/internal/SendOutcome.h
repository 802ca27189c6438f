#pragma once
// What a sender reports for a delivery the broker settled.
#include <proton/transfer.hpp>

namespace qpid {
namespace messaging {
namespace internal {

// Expired: the sender dropped it unsent, older than its age limit.
enum class SendOutcome { Pending, Accepted, Rejected, Released, Expired };

// The broker's settlement of a sent message as the sender reports it:
// rejected fails the send, released or modified gives it back, anything else
// (accepted, or settled without a state) counts as accepted.
SendOutcome outcomeOfSettlement(enum proton::transfer::state state);

// "rejected" or "released" (or "expired"), for the SendError of a send that
// was not accepted.
const char* outcomeText(SendOutcome outcome);

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
