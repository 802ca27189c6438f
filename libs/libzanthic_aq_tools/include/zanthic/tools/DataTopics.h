#pragma once
// The system's data topics (image records and region lists, the default
// camera's and each camera's own), and what the tools make of an address
// given without options.
#include <string>

#include "zanthic/common/Problem.h"

namespace zanthic {
namespace tools {

// Whether node (a node name, no options) is the video or the face topic of a camera.
bool isDataTopic(const std::string& node);

// An address as given on a command line, made whole into address: one with
// options stays as it is, a bare data topic's name becomes that topic's
// address. Any other bare name is refused (address is left alone): the
// problem says so and shows the full forms.
common::Problem fullAddress(const std::string& given, std::string& address);

}  // namespace tools
}  // namespace zanthic
