#pragma once
// Waits on a command queue for a START command, for the hosts of the services.
#include <string>

#include "zanthic/AQStream.h"

namespace zanthic {
namespace app {

// Prints "waiting for START on NAME", then fetches commands until START comes
// (true) or a stop is requested (false). Other commands and bodies that do not
// decode are reported in one line and ignored. Broker errors are reported and
// retried once a second.
bool waitForStartCommand(AQStream& stream, const std::string& address);

}  // namespace app
}  // namespace zanthic
