#pragma once
// Counts messages missing from runs of message-ids "PREFIX:N" (the camera's
// "source:run:frame"): a jump from N to N+k means k-1 of them never arrived
// here. An id that goes back starts a new run (a restart, a replay's loop);
// ids of another form count nothing.
#include <cstdint>
#include <map>
#include <string>

namespace zanthic {
namespace tools {

class SequenceGaps {
  public:
    // Returns how many were missed before this id.
    uint64_t add(const std::string& messageId);

  private:
    // More runs than this at once are not a camera's; the oldest key goes.
    static constexpr size_t kMaxRuns = 64;
    std::map<std::string, uint64_t> lastNumberOfRun_;
};

}  // namespace tools
}  // namespace zanthic
