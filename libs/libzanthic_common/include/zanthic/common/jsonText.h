#pragma once
// Text as a JSON string: quoted, with quotes, backslashes and control
// characters escaped. Bytes from 0x80 on are passed as they are.
#include <string>

namespace zanthic {
namespace common {

std::string jsonString(const std::string& text);

}  // namespace common
}  // namespace zanthic
