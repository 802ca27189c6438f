#pragma once
// The system's data topics (image records and region lists, the default
// camera's and each camera's own), and what the tools make of an address
// given without options.
#include <string>

namespace zanthic {
namespace tools {

// Whether node (a node name, no options) is the video or the face topic of a camera.
bool isDataTopic(const std::string& node);

// An address as given on a command line, made whole: one with options stays
// as it is, a bare data topic's name becomes that topic's address. Any other
// bare name is refused: problem says so and shows the full forms.
std::string fullAddress(const std::string& given, std::string& problem);

}  // namespace tools
}  // namespace zanthic
