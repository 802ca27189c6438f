#pragma once
#include <string>

#include "zanthic/AQStream.h"

namespace zanthic {
namespace tools {

// Connects the stream; on failure prints "<program>: cannot connect to the
// broker at <address>: <why>" and returns false.
bool connectOrSay(AQStream& stream, const std::string& program, const std::string& brokerAddress);

}  // namespace tools
}  // namespace zanthic
