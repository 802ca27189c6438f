#pragma once
// Counts messages missing from runs of message-ids "PREFIX:N" (the camera's
// "source:run:frame"): a jump from N to N+k means k-1 of them never arrived
// here. An id that goes back starts a new run (a restart, a replay's loop),
// and so does one that jumps further ahead than any camera runs between two
// messages (a made-up id, not a million lost frames); ids of another form
// count nothing.
#include <cstdint>
#include <map>
#include <string>

namespace zanthic {
namespace tools {

class SequenceGaps {
  public:
    // Returns how many were missed before this id.
    uint64_t add(const std::string& messageId);

    // The largest jump counted as missed messages: about nine hours of 30 frames/s.
    static constexpr uint64_t kMaxJump = 1000000;

  private:
    // More runs than this at once are not a camera's; the oldest key goes.
    static constexpr size_t kMaxRuns = 64;
    std::map<std::string, uint64_t> lastNumberOfRun_;
};

}  // namespace tools
}  // namespace zanthic
