#pragma once
// The version --version prints: the project's, and "(git DESCRIBE)" when the
// build came from a git checkout. Fixed when CMake configures the build.

namespace zanthic {
namespace app {

const char* versionText();

}  // namespace app
}  // namespace zanthic
