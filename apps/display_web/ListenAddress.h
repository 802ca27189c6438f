#pragma once
// display_web's --listen value: the programs' shared [HOST:]PORT address.
#include "zanthic/app/ListenAddress.h"

namespace zanthic {
namespace web {

using app::hostAndPort;
using app::isLoopbackHost;
using app::ListenAddress;
using app::parseListenAddress;
using app::ParsedListenAddress;

}  // namespace web
}  // namespace zanthic
