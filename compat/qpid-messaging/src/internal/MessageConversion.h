#pragma once
// Conversions between our Message and the proton::message on the wire.
// Both run on a caller's thread, off the connection's mutex: a frame takes a
// while to copy.
#include <proton/message.hpp>

#include "qpid/messaging/Message.h"

namespace qpid {
namespace messaging {
namespace internal {

// in's properties and body into out, whose buffer is filled again.
void readContent(const proton::message& in, Message& out);
// in into out as one data section; out may be a spare that carried another
// message: every field is set anew.
void fillMessage(const Message& in, proton::message& out);

}  // namespace internal
}  // namespace messaging
}  // namespace qpid
