#pragma once
// What aq_monitor sees on each address between two report lines: messages,
// bytes, picture ages, and for region lists the faces per list and the share
// of the frames seen that got a list (a list's correlation-id is its frame's
// message-id).
//
// Threads: one thread at a time.
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "qpid/messaging/Message.h"
#include "zanthic/FrameAge.h"
#include "zanthic/tools/SequenceGaps.h"

struct TrafficSummary {
    std::string name;  // the address's node name
    double seconds = 0;
    uint64_t messages = 0;
    uint64_t bytes = 0;
    zanthic::AgeSummary age;
    uint64_t missed = 0;  // gaps in the message-ids since the last line
    bool carriesLists = false;
    uint64_t lists = 0;
    uint64_t faces = 0;
    uint64_t undecodable = 0;
    // Lists this interval whose frame was seen, over the frames seen this
    // interval; negative when no frame was seen.
    double listedShare = -1;

    double messagesPerSecond() const { return seconds > 0 ? messages / seconds : 0; }
    double megabytesPerSecond() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
    // Negative when no list came.
    double facesPerList() const { return lists ? static_cast<double>(faces) / lists : -1; }
};

class TrafficStats {
  public:
    explicit TrafficStats(const std::vector<std::string>& addresses);

    void add(size_t index, qpid::messaging::Message& message, int64_t now);
    // One summary per address, in the constructor's order; starts a new interval.
    std::vector<TrafficSummary> take(double seconds);

  private:
    struct PerAddress {
        TrafficSummary counts;
        zanthic::AgeStats ages;
        zanthic::tools::SequenceGaps gaps;
        uint64_t listedFrames = 0;
    };
    void rememberFrame(const std::string& id);

    // Frame ids seen lately, for pairing their lists; older ones go first.
    static constexpr size_t kFramesKept = 4096;
    std::deque<PerAddress> addresses_;  // AgeStats holds a mutex: not movable
    std::unordered_set<std::string> recentFrames_;
    std::deque<std::string> frameOrder_;
    uint64_t framesSeen_ = 0;
};
