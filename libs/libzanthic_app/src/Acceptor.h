#pragma once
// Takes the connections that wait on a listening socket, without waiting.
#include <optional>

#include "HttpConnection.h"

namespace zanthic {
namespace app {

// The next connection on listening, if one waits: its socket limited to
// unsentBytes not yet sent (TCP_NOTSENT_LOWAT), and its peer's address.
std::optional<HttpConnection> acceptOne(int listening, int unsentBytes);

}  // namespace app
}  // namespace zanthic
