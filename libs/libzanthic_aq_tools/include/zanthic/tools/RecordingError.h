#pragma once
// What goes wrong with a recording file: it cannot be made, written or read.
// The text names the file and says why, ready for the user.
#include <stdexcept>
#include <string>

namespace zanthic {
namespace tools {

class RecordingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file to record to exists already and overwriting was not asked for.
class RecordingExists : public RecordingError {
  public:
    using RecordingError::RecordingError;
};

}  // namespace tools
}  // namespace zanthic
